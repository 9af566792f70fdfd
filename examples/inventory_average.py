"""Inventory control under the long-run average cost criterion.

A shop holds 0..CAP items. Each period it may order 0..CAP - x items (they
arrive at once), then a random demand D is met from stock; unmet demand is
lost. Costs per period: a fixed ordering cost K plus C per item ordered,
H per item left over and P per unit of lost demand. The optimal policy of
such a model orders up to a level when the stock falls below a threshold:
an (s, S) policy, visible in the listing.
"""
import argparse

import numpy as np
import pyZelvaneMDP as z

import zelvane

parser = argparse.ArgumentParser(description="Inventory control under the average cost criterion.")
parser.add_argument("--plot", metavar="PNG",
                    help="also save a picture of the relative values and the order sizes")
args = parser.parse_args()

CAP = 15
DEMAND = {0: 0.1, 1: 0.2, 2: 0.3, 3: 0.2, 4: 0.1, 5: 0.1}  # probabilities
K, C, H, P = 8.0, 1.0, 0.5, 6.0

n = m = CAP + 1                          # stock levels; order sizes
trans = np.zeros((m, n, n))
cost = np.zeros((n, m))
for x in range(n):
    for a in range(m):
        y = min(x + a, CAP)                     # stock after delivery
        cost[x, a] = K + C * a if a > 0 else 0.0
        for d, p in DEMAND.items():
            trans[a, x, max(y - d, 0)] += p
            cost[x, a] += p * (H * max(y - d, 0) + P * max(d - y, 0))

model = zelvane.average(trans, cost, sense="min")
result = zelvane.solve(model, "rvi", epsilon=1e-9)
print(f"# average cost per period: {result.gain:.6f}")
solution, states = result.solution, model.states
solution.setIndAvg(True)
solution.writeSolution()

checker = z.structuralPropertiesPol(states)
print("The optimal policy has the (s, S) shape:", checker.sSPol(solution))

if args.plot:
    from zelvane import plot  # needs matplotlib: pip install '.[plot]' from the checkout

    ax = plot.structure(solution, states, dim=0, axis_names=["stock"])
    ax.set_ylabel("relative value")
    ax.action_axes.set_ylabel("items ordered")
    ax.figure.savefig(args.plot, dpi=100)
