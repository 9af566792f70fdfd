"""Admission control of two parallel queues, solved as a discounted MDP.

Customers arrive with probability LAM per step. The controller either
rejects the arrival (paying REJECT) or routes it to queue 1 or queue 2.
Queue i serves one customer with probability MU[i] per step and each
waiting customer costs HOLD[i] per step. States are the pairs of queue
lengths (x1, x2) in a 2-D box; the policy says, for every state, what to do
with the next arrival.
"""
import argparse

import pyZelvaneMDP as z

parser = argparse.ArgumentParser(description="Admission control of two parallel queues.")
parser.add_argument("--plot", metavar="PNG", help="also save a picture of the policy to this file")
args = parser.parse_args()

N = (12, 12)            # queue capacities
LAM = 0.4               # arrival probability per step
MU = (0.35, 0.25)       # service probabilities per step
HOLD = (1.0, 1.5)       # holding cost per customer and step
REJECT = 20.0           # cost of turning an arrival away
BETA = 0.95             # discount factor

sizes = z.new_intTab(2)
z.intTab_setitem(sizes, 0, N[0] + 1)
z.intTab_setitem(sizes, 1, N[1] + 1)
states = z.zelvaneBox(2, sizes)
z.delete_intTab(sizes)
actions = z.zelvaneInterval(0, 2)   # 0 reject, 1 to queue 1, 2 to queue 2

n = states.cardinal()
buf = z.new_intTab(2)


def index(x1, x2):
    z.intTab_setitem(buf, 0, x1)
    z.intTab_setitem(buf, 1, x2)
    return states.index(buf)


trans = [z.sparseMatrix(n) for _ in range(3)]
reward = z.sparseMatrix(n, 3)
for x1 in range(N[0] + 1):
    for x2 in range(N[1] + 1):
        s = index(x1, x2)
        for a, matrix in enumerate(trans):
            # Where an arrival goes under action a (a full queue rejects).
            y1 = x1 + (a == 1 and x1 < N[0])
            y2 = x2 + (a == 2 and x2 < N[1])
            rejected = not (y1 != x1 or y2 != x2)
            moves = {}

            def add(t1, t2, p):
                key = index(t1, t2)
                moves[key] = moves.get(key, 0.0) + p

            # Uniformized step: an arrival, a service at queue 1 or 2, or nothing.
            add(y1, y2, LAM)
            add(max(x1 - 1, 0), x2, MU[0])
            add(x1, max(x2 - 1, 0), MU[1])
            add(x1, x2, 1.0 - LAM - MU[0] - MU[1])
            for dest, p in moves.items():
                matrix.setEntry(s, dest, p)
            reward.setEntry(s, a, HOLD[0] * x1 + HOLD[1] * x2 + (LAM * REJECT if rejected else 0.0))
z.delete_intTab(buf)

model = z.discountedMDP("min", states, actions, trans, reward, BETA)
solution = model.valueIteration(1e-6, 10000)
solution.this.acquire()  # the caller owns solver results: let Python free it

# The listing below has one block per length of queue 1, one line per length
# of queue 2: state index, state (x1, x2), discounted cost, action. Its
# "Average Cost" line belongs to the listing's layout and is only
# meaningful for average-cost models.
ACTIONS = ("reject", "to queue 1", "to queue 2")
print("# actions: " + ", ".join(f"{a} = {name}" for a, name in enumerate(ACTIONS)), flush=True)
solution.writeSolutionByDim(1, states)

if args.plot:
    from zelvane import plot  # needs matplotlib: pip install zelvanemdp[plot]

    ax = plot.policy_map(solution, states, action_names=list(ACTIONS),
                         axis_names=["queue 1 length", "queue 2 length"])
    ax.figure.savefig(args.plot, dpi=100)
