"""Machine maintenance over a finite horizon.

A machine wears through the levels 0 (new) .. WORN. Each period it earns
REVENUE[level]; it may be run as is (it wears one level with probability
WEAR) or replaced (cost REPLACE, back to level 0). A worn machine earns
nothing. Backward induction gives, for each period left, the levels at
which replacing pays off.
"""
import pyZelvaneMDP as z

WORN = 8
HORIZON = 6
WEAR = 0.4
REVENUE = [10.0 - 1.2 * level for level in range(WORN)] + [0.0]
REPLACE = 9.0

states = z.zelvaneInterval(0, WORN)
actions = z.zelvaneInterval(0, 1)     # 0 run, 1 replace
n = WORN + 1
run, replace = z.sparseMatrix(n), z.sparseMatrix(n)
reward = z.sparseMatrix(n, 2)
for level in range(n):
    if level < WORN:
        run.setEntry(level, level, 1.0 - WEAR)
        run.setEntry(level, level + 1, WEAR)
    else:
        run.setEntry(level, level, 1.0)
    replace.setEntry(level, 0, 1.0 - WEAR)
    replace.setEntry(level, 1, WEAR)
    reward.setEntry(level, 0, REVENUE[level])
    reward.setEntry(level, 1, REVENUE[0] - REPLACE)

model = z.finiteHorizonMDP("max", states, actions, [run, replace], reward, HORIZON)
solution = model.valueIteration()
solution.this.acquire()
solution.writeSolutionAtStep(0)
