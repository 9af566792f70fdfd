"""Forest management, the classic small MDP of pymdptoolbox, from arrays.

A stand of trees ages through S classes. Each year the manager waits
(action 0) or cuts (action 1). A fire (probability P_FIRE per year) sends
the stand back to the youngest class; waiting otherwise lets it age by one
class (the oldest stays oldest), cutting always restarts it. Waiting earns
R1 in the oldest class; cutting earns 1 in the middle classes and R2 in the
oldest one.

Solved at discount 0.9, the optimal policy always waits and the values are
26.244, 29.484 and 33.484.
"""
import numpy as np

import zelvane

S, R1, R2, P_FIRE, DISCOUNT = 3, 4.0, 2.0, 0.1, 0.9

# Transitions, one S x S matrix per action: P[a][s, s'].
wait = np.zeros((S, S))
wait[:, 0] = P_FIRE
for s in range(S):
    wait[s, min(s + 1, S - 1)] = 1.0 - P_FIRE
cut = np.zeros((S, S))
cut[:, 0] = 1.0
P = np.array([wait, cut])

# Rewards, one column per action: R[s, a].
R = np.zeros((S, 2))
R[S - 1, 0] = R1
R[1:S - 1, 1] = 1.0
R[S - 1, 1] = R2

model = zelvane.discounted(P, R, DISCOUNT)
result = zelvane.solve(model, epsilon=1e-10)

print("values:", ", ".join(f"{v:.3f}" for v in result.values))
print("policy:", ", ".join("cut" if a else "wait" for a in result.policy))
print(f"{result.iterations} iterations of {result.method}, final distance {result.distance:.2e}")
