"""Admission control of two parallel queues, solved as a discounted MDP.

Customers arrive with probability LAM per step. The controller either
rejects the arrival (paying REJECT) or routes it to queue 1 or queue 2.
Queue i serves one customer with probability MU[i] per step and each
waiting customer costs HOLD[i] per step. States are the pairs of queue
lengths (x1, x2) in a 2-D box; the policy says, for every state, what to do
with the next arrival.
"""
import argparse

import numpy as np

import zelvane

parser = argparse.ArgumentParser(description="Admission control of two parallel queues.")
parser.add_argument("--plot", metavar="PNG", help="also save a picture of the policy to this file")
args = parser.parse_args()

N = (12, 12)            # queue capacities
LAM = 0.4               # arrival probability per step
MU = (0.35, 0.25)       # service probabilities per step
HOLD = (1.0, 1.5)       # holding cost per customer and step
REJECT = 20.0           # cost of turning an arrival away
BETA = 0.95             # discount factor

states = zelvane.box(N[0] + 1, N[1] + 1)   # (x1, x2), linear index x1 * (N[1] + 1) + x2
n = states.cardinal()
s = np.arange(n)
x1, x2 = np.divmod(s, N[1] + 1)


def index(q1, q2):
    return q1 * (N[1] + 1) + q2


P = np.zeros((3, n, n))   # actions: 0 reject, 1 to queue 1, 2 to queue 2
R = np.zeros((n, 3))
for a in range(3):
    # Where an arrival goes under action a (a full queue rejects).
    y1 = np.minimum(x1 + (a == 1), N[0])
    y2 = np.minimum(x2 + (a == 2), N[1])
    rejected = (y1 == x1) & (y2 == x2)
    # Uniformized step, every state at once: an arrival, a service at
    # queue 1 or 2, or nothing.
    np.add.at(P[a], (s, index(y1, y2)), LAM)
    np.add.at(P[a], (s, index(np.maximum(x1 - 1, 0), x2)), MU[0])
    np.add.at(P[a], (s, index(x1, np.maximum(x2 - 1, 0))), MU[1])
    P[a, s, s] += 1.0 - LAM - MU[0] - MU[1]
    R[:, a] = HOLD[0] * x1 + HOLD[1] * x2 + np.where(rejected, LAM * REJECT, 0.0)

model = zelvane.discounted(P, R, BETA, sense="min", states=states)
result = zelvane.solve(model, epsilon=1e-6, max_iter=10000)
solution = result.solution

# The listing below has one block per length of queue 1, one line per length
# of queue 2: state index, state (x1, x2), discounted cost, action. Its
# "Average Cost" line belongs to the listing's layout and is only
# meaningful for average-cost models.
ACTIONS = ("reject", "to queue 1", "to queue 2")
print("# actions: " + ", ".join(f"{a} = {name}" for a, name in enumerate(ACTIONS)), flush=True)
solution.writeSolutionByDim(1, states)

if args.plot:
    from zelvane import plot  # needs matplotlib: pip install '.[plot]' from the checkout

    ax = plot.policy_map(solution, states, action_names=list(ACTIONS),
                         axis_names=["queue 1 length", "queue 2 length"])
    ax.figure.savefig(args.plot, dpi=100)
