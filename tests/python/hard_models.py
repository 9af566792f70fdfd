"""Models on which the certified methods once went wrong, and exact
solutions to check them against.

- pendulum: an inverted pendulum on a grid of angle x angular velocity,
  its next state interpolated bilinearly onto the grid (four successors
  per pair), torques as actions, a quadratic cost to minimise. Nearly
  deterministic and slowly mixing: at beta = 0.999 the values drift for
  thousands of sweeps, and the policies' linear systems are far from
  symmetric.
- maze: a square maze whose wall cells cost 1e20 per step and keep whoever
  enters them; the free cells step to a neighbour at a reward of -1 until
  the goal, which keeps them at no cost. The walls' values (-1e20 / (1 -
  beta)) leave no room in doubles for bounds on the free cells' values
  within a small epsilon: no method can certify, the free cells must still
  come out right.

Both return (P, R) as `zelvane.discounted` takes them: a list of sparse
matrices, one per action, and an (n, A) array of rewards. `exact` solves
a model by policy iteration with sparse LU.
"""
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla


def pendulum(n_angle, n_speed, n_torque, dt=0.1, max_speed=8.0, max_torque=3.0,
             speed_weight=0.1, wrap=True):
    """The inverted pendulum: theta'' = sin(theta) + u, theta in [-pi, pi)
    wrapping around (0 upright; wrap=False: clipped to [-pi, pi]), the speed
    clipped to [-max_speed, max_speed]. Cost theta^2 + speed_weight speed^2
    + 0.01 u^2 per step (to be minimised)."""
    angles = np.linspace(-np.pi, np.pi, n_angle, endpoint=not wrap)
    speeds = np.linspace(-max_speed, max_speed, n_speed)
    torques = np.linspace(-max_torque, max_torque, n_torque)
    th, om = (g.ravel() for g in np.meshgrid(angles, speeds, indexing="ij"))
    n = th.size
    da, ds = angles[1] - angles[0], speeds[1] - speeds[0]
    P, R = [], np.empty((n, n_torque))
    for a, u in enumerate(torques):
        R[:, a] = th ** 2 + speed_weight * om ** 2 + 0.01 * u ** 2
        w = np.clip(om + dt * (np.sin(th) + u), -max_speed, max_speed)
        t = th + dt * w
        x = (t + np.pi) / da  # fractional grid position
        if not wrap:
            x = np.clip(x, 0.0, n_angle - 1)
        i0 = np.floor(x).astype(int) if wrap else np.minimum(np.floor(x).astype(int), n_angle - 2)
        fx = x - i0
        y = np.clip((w + max_speed) / ds, 0.0, n_speed - 1)
        j0 = np.minimum(np.floor(y).astype(int), n_speed - 2)
        fy = y - j0
        rows, cols, vals = [], [], []
        for di, wi in ((0, 1.0 - fx), (1, fx)):
            for dj, wj in ((0, 1.0 - fy), (1, fy)):
                rows.append(np.arange(n))
                cols.append(((i0 + di) % n_angle) * n_speed + j0 + dj)
                vals.append(wi * wj)
        M = sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                          shape=(n, n))
        M.sum_duplicates()
        M.eliminate_zeros()
        # Row sums exactly 1 up to rounding: renormalise.
        M = sp.csr_matrix(sp.diags(1.0 / np.asarray(M.sum(axis=1)).ravel()) @ M)
        P.append(M)
    return P, R


def maze(size, seed=0, wall_cost=1e20):
    """A size x size maze (odd size): the border and a grid of pillars are
    walls, and random wall segments join pillars; the goal is the free cell
    at the bottom right. Actions: up, down, left, right (a move off the
    grid stays). Returns (P, R, walls), walls a boolean mask of the states."""
    rng = np.random.default_rng(seed)
    wall = np.zeros((size, size), dtype=bool)
    wall[0, :] = wall[-1, :] = wall[:, 0] = wall[:, -1] = True
    wall[::2, ::2] = True
    for i in range(2, size - 1, 2):
        for j in range(2, size - 1, 2):
            if rng.random() < 0.5:
                di, dj = ((0, 1), (1, 0), (0, -1), (-1, 0))[rng.integers(4)]
                wall[i + di, j + dj] = True
    goal = (size - 2, size - 2)
    wall[goal] = False
    n = size * size
    index = np.arange(n).reshape(size, size)
    P, R = [], np.empty((n, 4))
    for a, (di, dj) in enumerate(((-1, 0), (1, 0), (0, -1), (0, 1))):
        to = np.empty(n, dtype=int)
        for i in range(size):
            for j in range(size):
                s = index[i, j]
                if wall[i, j] or (i, j) == goal:
                    to[s] = s
                else:
                    ti, tj = i + di, j + dj
                    inside = 0 <= ti < size and 0 <= tj < size
                    to[s] = index[ti, tj] if inside else s
        P.append(sp.csr_matrix((np.ones(n), (np.arange(n), to)), shape=(n, n)))
        R[:, a] = np.where(wall.ravel(), -wall_cost, -1.0)
    R[index[goal], :] = 0.0
    return P, R, wall.ravel()


def exact(P, R, beta, minimise):
    """(V*, value of a policy) by policy iteration with sparse LU: an action
    changes only on a clear gain, so rounding cannot make it cycle."""
    n, A = R.shape
    P = [sp.csr_matrix(M) for M in P]
    stacked = sp.vstack(P, format="csr")  # row a * n + s: P_a(s, .)
    eye = sp.identity(n, format="csc")

    def value(pi):
        pi = np.asarray(pi)
        Ppi = stacked[pi * n + np.arange(n)]
        return spla.splu(sp.csc_matrix(eye - beta * Ppi)).solve(R[np.arange(n), pi])

    sign = -1.0 if minimise else 1.0
    pi = np.zeros(n, dtype=int)
    for _ in range(1000):
        v = value(pi)
        q = sign * (R + beta * (stacked @ v).reshape(A, n).T)
        best = q.argmax(axis=1)
        gain = q[np.arange(n), best] - q[np.arange(n), pi]
        change = gain > 1e-12 * (1.0 + np.abs(v))
        if not change.any():
            return v, value
        pi = np.where(change, best, pi)
    raise RuntimeError("policy iteration did not settle")
