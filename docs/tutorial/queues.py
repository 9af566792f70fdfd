"""The two-queue admission model of the tutorial, end to end.

The tutorial's page shows this script piece by piece (between the
``# [name]`` markers) and the pictures it draws. Run as a script, it
solves the model and draws them into the folder given (default: here):

    python docs/tutorial/queues.py OUTDIR
"""
import os
import sys

import numpy as np
import pyZelvaneMDP as z

import zelvane

# [parameters]
N = (12, 12)            # queue capacities
LAM = 0.4               # arrival probability per step
MU = (0.35, 0.25)       # service probabilities per step
HOLD = (1.0, 1.5)       # holding cost per customer and step
REJECT = 20.0           # cost of turning an arrival away
BETA = 0.95             # discount factor
ACTIONS = ["reject", "to queue 1", "to queue 2"]
# [parameters end]

# [states]
sizes = z.new_intTab(2)
z.intTab_setitem(sizes, 0, N[0] + 1)
z.intTab_setitem(sizes, 1, N[1] + 1)
states = z.zelvaneBox(2, sizes)     # the pairs (x1, x2), 0 <= xi <= N[i]
z.delete_intTab(sizes)
n = states.cardinal()
point = z.new_intTab(2)


def index(x1, x2):
    """Linear index of the state (x1, x2) in the box's walking order."""
    z.intTab_setitem(point, 0, x1)
    z.intTab_setitem(point, 1, x2)
    return states.index(point)
# [states end]


# [arrays]
P = np.zeros((3, n, n))         # P[a][s, s']
R = np.zeros((n, 3))            # R[s, a]: the cost of one step
for x1 in range(N[0] + 1):
    for x2 in range(N[1] + 1):
        s = index(x1, x2)
        for a in range(3):
            # Where an arrival goes under action a (a full queue rejects it).
            y1 = x1 + (a == 1 and x1 < N[0])
            y2 = x2 + (a == 2 and x2 < N[1])
            rejected = (y1, y2) == (x1, x2)
            # One step: an arrival, a service at queue 1 or 2, or nothing.
            P[a, s, index(y1, y2)] += LAM
            P[a, s, index(max(x1 - 1, 0), x2)] += MU[0]
            P[a, s, index(x1, max(x2 - 1, 0))] += MU[1]
            P[a, s, s] += 1.0 - LAM - MU[0] - MU[1]
            R[s, a] = HOLD[0] * x1 + HOLD[1] * x2 + (LAM * REJECT if rejected else 0.0)
# [arrays end]

# [solve]
model = zelvane.discounted(P, R, BETA, sense="min", states=states)
result = zelvane.solve(model, method="vi", epsilon=1e-6, history=True)
# [solve end]

# [certified]
sure = zelvane.solve(model, method="vi-bounds", epsilon=1e-6, history=True)
# [certified end]


def draw(folder):
    """The tutorial's pictures, as PNG files in folder."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from zelvane import plot

    axes = ["queue 1 length", "queue 2 length"]
    pictures = {
        # [pictures]
        "policy": plot.policy_map(result, states, action_names=ACTIONS, axis_names=axes),
        "values": plot.value_map(result, states, axis_names=axes, label="discounted cost"),
        "structure": plot.structure(result, states, dim=1, fix={0: 6}, axis_names=axes,
                                    action_names=ACTIONS),
        "convergence": plot.convergence(result),
        "certified": plot.convergence(sure),
        # [pictures end]
    }
    os.makedirs(folder, exist_ok=True)
    for name, ax in pictures.items():
        ax.figure.savefig(os.path.join(folder, f"queues-{name}.png"), dpi=90,
                          bbox_inches="tight")
        plt.close(ax.figure)


if __name__ == "__main__":
    draw(sys.argv[1] if len(sys.argv) > 1 else ".")
