"""Machine maintenance over a finite horizon.

A machine wears through the levels 0 (new) .. WORN. Each period it earns
REVENUE[level]; it may be run as is (it wears one level with probability
WEAR) or replaced (cost REPLACE, back to level 0). A worn machine earns
nothing. Backward induction gives, for each period left, the levels at
which replacing pays off.
"""
import numpy as np

import zelvane

WORN = 8
HORIZON = 6
WEAR = 0.4
REVENUE = [10.0 - 1.2 * level for level in range(WORN)] + [0.0]
REPLACE = 9.0

n = WORN + 1
P = np.zeros((2, n, n))      # action 0 run, 1 replace
R = np.zeros((n, 2))
for level in range(n):
    if level < WORN:
        P[0, level, level] = 1.0 - WEAR
        P[0, level, level + 1] = WEAR
    else:
        P[0, level, level] = 1.0
    P[1, level, 0] = 1.0 - WEAR
    P[1, level, 1] = WEAR
    R[level] = REVENUE[level], REVENUE[0] - REPLACE

model = zelvane.finite_horizon(P, R, HORIZON)
result = zelvane.solve(model)        # values and policy: one row per period, the first first
result.solution.writeSolutionAtStep(0)
