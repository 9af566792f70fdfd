"""Pictures of solutions: policy and value maps, structure along one coordinate,
convergence of a solve.

Every function draws on a matplotlib Axes and returns it. Without ``ax=`` it
makes a new :class:`matplotlib.figure.Figure` that is not managed by pyplot,
so nothing opens on screen; save it with ``ax.figure.savefig("out.png")``, or
pass an Axes of your own (``fig, ax = plt.subplots()``) to draw into a figure
that pyplot shows.

A map needs a state space that is a grid: a box, or a product of intervals
and boxes. The state with linear index k sits at the cell of its coordinates
(``decodeState(k)``). Coordinates beyond the two drawn are fixed with
``fix={dim: value}``.

matplotlib is an optional dependency: ``pip install matplotlib``, or
``pip install '.[plot]'`` from the checkout.
"""
from __future__ import annotations

from typing import Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

try:
    import matplotlib
    from matplotlib.axes import Axes
    from matplotlib.colors import BoundaryNorm, ListedColormap
    from matplotlib.figure import Figure
    from matplotlib.patches import Patch
    from matplotlib.ticker import MaxNLocator
except ImportError as exc:  # pragma: no cover - exercised in a fresh interpreter
    raise ImportError("zelvane.plot needs matplotlib, an optional dependency: install it with "
                      "`pip install matplotlib` (or `pip install '.[plot]'` from the "
                      "checkout)") from exc

import pyZelvaneMDP as _z

from .arrays import policy as _policy
from .arrays import values as _values
from ._typing import Set, Solution
from .solve import Result

__all__ = ["policy_map", "value_map", "structure", "convergence"]

# A policy map names at most this many actions in a legend; beyond, a colour bar.
_LEGEND_ROWS = 12


# ----------------------------------------------------------------------------
# Reading states and solutions


class _Grid:
    """The coordinates of every state of a set, and the box that holds them."""

    def __init__(self, states):
        if not isinstance(states, _z.zelvaneSet):
            raise TypeError("states must be a state space (zelvaneBox, zelvaneInterval or a "
                            f"product set), not {type(states).__name__}")
        n = int(states.cardinal())
        dims = int(states.totNbDims())
        if n <= 0 or dims <= 0:
            raise ValueError(f"states must be a finite, non-empty set; its cardinal is {n}")
        self.cardinal = n
        self.coords = _coordinates(states, n, dims)
        self.lo = self.coords.min(axis=0)
        self.hi = self.coords.max(axis=0)
        self.shape = tuple(int(v) for v in self.hi - self.lo + 1)
        # Check the count before allocating: a set that is not a grid may
        # spread over a box far larger than itself.
        fills = np.prod(self.shape, dtype=object) == n
        if fills:
            cells = np.full(self.shape, -1, dtype=np.int64)
            cells[tuple((self.coords - self.lo).T)] = np.arange(n)
            fills = not (cells < 0).any()
        if not fills:
            raise ValueError("states is not a grid (a box or a product of intervals and boxes): "
                             "its states do not fill the box of their coordinates")
        # cells[c] is the linear index of the state whose coordinates are lo + c.
        self.cells = cells

    @property
    def dims(self):
        return len(self.shape)

    def slice(self, data, fix):
        """The entries of data (one per state) on the cells where the coordinates
        in fix take their values: an array over the other coordinates, in
        increasing order."""
        where = tuple(slice(None) if d not in fix else int(fix[d]) - int(self.lo[d])
                      for d in range(self.dims))
        return data[self.cells[where]]


def _coordinates(states, n, dims):
    """(n, dims) array: row k holds the coordinates of the state of index k."""
    buf = _z.new_intTab(dims)
    try:
        def decode(k):
            states.decodeState(k, buf)
            return [_z.intTab_getitem(buf, i) for i in range(dims)]

        if isinstance(states, _z.zelvaneBox):
            # A box walks its coordinates in lexicographic order, the last
            # fastest: the index is the mixed-radix number of the offsets.
            lo = np.array(decode(0), dtype=np.int64)
            hi = np.array(decode(n - 1), dtype=np.int64)
            return np.stack(np.unravel_index(np.arange(n), tuple(hi - lo + 1)), axis=1) + lo
        return np.array([decode(k) for k in range(n)], dtype=np.int64).reshape(n, dims)
    finally:
        _z.delete_intTab(buf)


def _is_result(obj):
    return hasattr(obj, "policy") and hasattr(obj, "values") and not isinstance(
        obj, (_z.feedbackSolutionMDP, _z.nonStationarySolutionMDP))


def _row(array, step, what):
    array = np.asarray(array)
    if array.ndim == 2:
        if not -array.shape[0] <= step < array.shape[0]:
            raise ValueError(f"step {step} is outside the horizon of {array.shape[0]} steps")
        return array[step]
    if array.ndim != 1:
        raise ValueError(f"{what} must have one entry per state, or one row per step")
    return array


def _solution_arrays(obj, step):
    """(values, policy) of a Result or a solution proxy, one entry per state."""
    if _is_result(obj):
        values, policy = obj.values, obj.policy
    elif isinstance(obj, (_z.feedbackSolutionMDP, _z.nonStationarySolutionMDP)):
        values, policy = _values(obj), _policy(obj)
    else:
        raise TypeError("expected a zelvane Result or a solution (feedbackSolutionMDP, "
                        f"nonStationarySolutionMDP), not {type(obj).__name__}")
    return (_row(values, step, "values").astype(np.float64),
            _row(policy, step, "policy").astype(np.int64))


def _data(obj, grid, step, which):
    """One array of grid.cardinal entries: the policy or the values of obj, which
    may also be a plain array (for a map of any per-state quantity)."""
    if _is_result(obj) or isinstance(obj, (_z.feedbackSolutionMDP, _z.nonStationarySolutionMDP)):
        values, policy = _solution_arrays(obj, step)
        data = policy if which == "policy" else values
    else:
        data = _row(obj, step, which)
    return _per_state(data, grid, which)


def _per_state(data, grid, which):
    if data.shape != (grid.cardinal,):
        raise ValueError(f"the {which} has {data.shape[0]} entries but states has "
                         f"{grid.cardinal}")
    return data


def _states_of(obj, states):
    if states is not None:
        return states
    model = getattr(obj, "model", None)
    if model is not None and getattr(model, "states", None) is not None:
        return model.states
    raise TypeError("states is required: the state space the solution is indexed by")


def _free_dims(grid, fix, wanted, what):
    """Check fix and return the coordinates left free, in increasing order."""
    fix = dict(fix or {})
    for d, v in fix.items():
        if not isinstance(d, (int, np.integer)) or not 0 <= d < grid.dims:
            raise ValueError(f"fix: {d!r} is not a coordinate of states (0..{grid.dims - 1})")
        if not isinstance(v, (int, np.integer)) or not grid.lo[d] <= v <= grid.hi[d]:
            raise ValueError(f"fix: coordinate {d} takes values {grid.lo[d]}..{grid.hi[d]}, "
                             f"not {v!r}")
    free = [d for d in range(grid.dims) if d not in fix]
    if len(free) != wanted:
        if not fix and grid.dims < wanted:
            raise ValueError(f"{what} needs states of at least {wanted} coordinates; "
                             f"these have {grid.dims}")
        raise ValueError(f"{what} draws {wanted} coordinate(s) of states, which have "
                         f"{grid.dims}: fix={{dim: value}} must name {grid.dims - wanted} of "
                         f"them (it names {len(fix)})")
    return free, fix


# ----------------------------------------------------------------------------
# Drawing helpers


def _new_axes(ax):
    if ax is not None:
        return ax
    return Figure(figsize=(6.4, 4.8), layout="constrained").add_subplot()


def _coordinate_name(d, axis_names):
    return axis_names[d] if axis_names is not None else f"coordinate {d}"


def _axis_label(grid, d, axis_names):
    return f"{_coordinate_name(d, axis_names)}  [{grid.lo[d]}..{grid.hi[d]}]"


def _fixed_text(fix, axis_names, step, horizon_data):
    parts = [f"{_coordinate_name(d, axis_names)} = {v}" for d, v in sorted(fix.items())]
    if horizon_data:
        parts.insert(0, f"step {step}")
    return ", ".join(parts)


def _action_count(obj):
    model = getattr(obj, "model", None) if _is_result(obj) else None
    actions = getattr(model, "actions", None)
    if isinstance(actions, _z.zelvaneSet):
        return int(actions.cardinal())
    return int(getattr(model, "n_actions", 0) or 0)  # a StateMajorModel


def _has_steps(obj):
    if isinstance(obj, _z.nonStationarySolutionMDP):
        return True
    if _is_result(obj):
        return np.ndim(obj.policy) == 2
    return np.ndim(obj) == 2


def _check_names(axis_names, grid):
    if axis_names is not None and len(axis_names) != grid.dims:
        raise ValueError(f"axis_names has {len(axis_names)} names for {grid.dims} coordinates")


def _action_colours(n):
    """n distinct colours, action a drawn in colour a (RGBA rows)."""
    if n <= 10:
        base = matplotlib.colormaps["tab10"].colors
    elif n <= 20:
        base = matplotlib.colormaps["tab20"].colors
    else:
        return matplotlib.colormaps["turbo"](np.linspace(0.0, 1.0, n))
    return np.array([(*c, 1.0) for c in base[:n]])


def _map(obj, states, which, ax, fix, axis_names, step, title):
    grid = _Grid(_states_of(obj, states))
    _check_names(axis_names, grid)
    free, fix = _free_dims(grid, fix, 2, f"a {which} map")
    data = _data(obj, grid, step, which)
    plane = grid.slice(data, fix)                 # [x, y]
    xd, yd = free
    ax = _new_axes(ax)
    extent = (int(grid.lo[xd]) - 0.5, int(grid.hi[xd]) + 0.5,
              int(grid.lo[yd]) - 0.5, int(grid.hi[yd]) + 0.5)
    where = _fixed_text(fix, axis_names, step, _has_steps(obj))
    ax.set_title(title + (f" ({where})" if where else ""))
    ax.set_xlabel(_axis_label(grid, xd, axis_names))
    ax.set_ylabel(_axis_label(grid, yd, axis_names))
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    # imshow puts rows on y: the transposed plane, first row at the bottom.
    return ax, plane.T, extent


# ----------------------------------------------------------------------------
# Public pictures


def policy_map(result_or_solution: Union[Result, Solution, npt.ArrayLike],
               states: Optional[Set] = None, ax: Optional[Axes] = None,
               action_names: Optional[Sequence[str]] = None,
               fix: Optional[Mapping[int, int]] = None,
               axis_names: Optional[Sequence[str]] = None, step: int = 0) -> Axes:
    """Draw the chosen action of every state of a 2-D grid as a coloured cell.

    Parameters
    ----------
    result_or_solution : zelvane.Result, feedbackSolutionMDP, nonStationarySolutionMDP or array
        The solution to draw, or a plain array of one action index per state.
    states : zelvaneSet, optional
        The state space (a box, or a product of intervals and boxes). Taken from
        ``result.model.states`` when omitted.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure (not shown on screen) when omitted.
    action_names : sequence of str, optional
        ``action_names[a]`` labels action a in the legend; default: the index.
    fix : dict, optional
        ``{dim: value}`` for every coordinate beyond the two drawn.
    axis_names : sequence of str, optional
        One name per coordinate of states, for the axis labels and the title.
    step : int
        The time step of a finite-horizon solution (0 = first decision).

    Returns
    -------
    matplotlib.axes.Axes
        Coordinate ``free[0]`` runs along x, ``free[1]`` along y; each cell is
        centred on its integer coordinates, so the limits are the box's bounds
        widened by half a cell.

    Raises
    ------
    ValueError
        When states is not a grid, or fix does not leave exactly two coordinates.

    Examples
    --------
    A 3 x 2 box; the states' actions by linear index, as a solve would give
    them in ``result.policy`` (pass the result itself to draw its policy):

    >>> import numpy as np, pyZelvaneMDP as z
    >>> from zelvane import plot
    >>> sizes = z.new_intTab(2); z.intTab_setitem(sizes, 0, 3); z.intTab_setitem(sizes, 1, 2)
    >>> states = z.zelvaneBox(2, sizes)
    >>> ax = plot.policy_map(np.array([0, 0, 1, 0, 1, 2]), states,
    ...                      action_names=["wait", "serve", "drop"])
    >>> [float(v) for v in ax.get_xlim() + ax.get_ylim()]   # half a cell around the bounds
    [-0.5, 2.5, -0.5, 1.5]
    >>> ax.figure.savefig("policy.png")
    """
    ax, image, extent = _map(result_or_solution, states, "policy", ax, fix, axis_names, step,
                             "Policy")
    present = np.unique(image)
    if (present < 0).any():
        raise ValueError("the policy holds a negative action index")
    used = int(image.max()) + 1
    if action_names is not None and len(action_names) < used:
        raise ValueError(f"action_names has {len(action_names)} names but the policy uses "
                         f"action {used - 1}")
    # Colours follow the model's whole action set when it is known, so that
    # maps of different slices or steps of one model agree.
    n_actions = max(used, _action_count(result_or_solution), len(action_names or ()))
    colours = _action_colours(n_actions)
    shown = ax.imshow(image, origin="lower", extent=extent, aspect="auto",
                      interpolation="nearest", cmap=ListedColormap(colours),
                      norm=BoundaryNorm(np.arange(n_actions + 1) - 0.5, n_actions))
    labels = action_names if action_names is not None else [str(a) for a in range(n_actions)]
    if len(present) <= _LEGEND_ROWS:
        ax.legend(handles=[Patch(facecolor=colours[a], edgecolor="none", label=labels[a])
                           for a in present],
                  title="action", loc="upper left", bbox_to_anchor=(1.02, 1.0),
                  borderaxespad=0.0)
    else:
        # Too many actions for a legend beside the map: a bar of the colours.
        bar = ax.figure.colorbar(shown, ax=ax, label="action")
        ticks = present[::int(np.ceil(len(present) / _LEGEND_ROWS))]
        bar.set_ticks(ticks, labels=[labels[a] for a in ticks])
    return ax


def value_map(result_or_solution: Union[Result, Solution, npt.ArrayLike],
              states: Optional[Set] = None, ax: Optional[Axes] = None,
              fix: Optional[Mapping[int, int]] = None,
              axis_names: Optional[Sequence[str]] = None, step: int = 0, cmap: str = "viridis",
              label: str = "value") -> Axes:
    """Draw the value of every state of a 2-D grid, with a colour bar.

    Takes the same arguments as :func:`policy_map` (a plain array is read as
    one value per state), plus the colour map and the colour bar's label.

    Returns
    -------
    matplotlib.axes.Axes
        The axes of the map (the colour bar gets an axes of its own).

    Examples
    --------
    >>> import numpy as np, pyZelvaneMDP as z
    >>> from zelvane import plot
    >>> sizes = z.new_intTab(2); z.intTab_setitem(sizes, 0, 3); z.intTab_setitem(sizes, 1, 2)
    >>> states = z.zelvaneBox(2, sizes)
    >>> ax = plot.value_map(np.array([0.0, 1.0, 1.5, 2.0, 2.5, 4.0]), states)
    >>> ax.images[0].get_array().tolist()     # rows: coordinate 1, columns: coordinate 0
    [[0.0, 1.5, 2.5], [1.0, 2.0, 4.0]]
    >>> ax.figure.savefig("values.png")
    """
    ax, image, extent = _map(result_or_solution, states, "values", ax, fix, axis_names, step,
                             "Value function")
    shown = ax.imshow(image, origin="lower", extent=extent, aspect="auto",
                      interpolation="nearest", cmap=cmap)
    ax.figure.colorbar(shown, ax=ax, label=label)
    return ax


def structure(result: Union[Result, Solution], states: Optional[Set] = None, dim: int = 0,
              ax: Optional[Axes] = None, fix: Optional[Mapping[int, int]] = None,
              axis_names: Optional[Sequence[str]] = None, step: int = 0,
              action_names: Optional[Sequence[str]] = None) -> Axes:
    """Draw the value and the action along coordinate dim, the others fixed.

    This is the picture that the monotonicity and (s, S) checks speak about:
    the value as a line on the left axis, the action as steps on a second axis
    on the right.

    Parameters
    ----------
    result : zelvane.Result, feedbackSolutionMDP or nonStationarySolutionMDP
    states : zelvaneSet, optional
        The state space, a grid; taken from ``result.model.states`` when omitted.
    dim : int
        The coordinate that runs along x.
    fix : dict, optional
        ``{other_dim: value}``; a coordinate not named stays at its lowest value.
    axis_names, step, action_names
        As for :func:`policy_map`.

    Returns
    -------
    matplotlib.axes.Axes
        The axes of the value; the action's axes is its twin (``ax.action_axes``).

    Examples
    --------
    A solution of the 1-D inventory-like model of three stock levels:

    >>> import pyZelvaneMDP as z, zelvane
    >>> from zelvane import plot
    >>> solution = zelvane.solution([3.0, 1.0, 0.5], [2, 0, 0])
    >>> ax = plot.structure(solution, z.zelvaneInterval(0, 2), dim=0)
    >>> ax.get_lines()[0].get_ydata().tolist(), ax.action_axes.get_lines()[0].get_ydata().tolist()
    ([3.0, 1.0, 0.5], [2, 0, 0])
    """
    grid = _Grid(_states_of(result, states))
    _check_names(axis_names, grid)
    if not isinstance(dim, (int, np.integer)) or not 0 <= dim < grid.dims:
        raise ValueError(f"dim must be a coordinate of states (0..{grid.dims - 1}), not {dim!r}")
    fix = dict(fix or {})
    if dim in fix:
        raise ValueError(f"fix names coordinate {dim}, the one that is drawn")
    fix = {**{d: int(grid.lo[d]) for d in range(grid.dims) if d != dim}, **fix}
    _, fix = _free_dims(grid, fix, 1, "structure")
    values, policy = _solution_arrays(result, step)
    x = np.arange(grid.lo[dim], grid.hi[dim] + 1)
    value_line = grid.slice(_per_state(values, grid, "values"), fix)
    action_line = grid.slice(_per_state(policy, grid, "policy"), fix)
    used = np.unique(action_line)
    if action_names is not None and used.max() >= len(action_names):
        raise ValueError(f"action_names has {len(action_names)} names but the policy uses "
                         f"action {used.max()}")

    ax = _new_axes(ax)
    ax.plot(x, value_line, marker="o", markersize=3, color="tab:blue", label="value")
    ax.set_xlabel(_axis_label(grid, dim, axis_names))
    ax.set_ylabel("value", color="tab:blue")
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    twin = ax.twinx()
    twin.step(x, action_line, where="mid", color="tab:red", label="action")
    twin.set_ylabel("action", color="tab:red")
    twin.yaxis.set_major_locator(MaxNLocator(integer=True))
    twin.set_ylim(action_line.min() - 0.5, action_line.max() + 0.5)
    if action_names is not None:
        twin.set_yticks(used, [action_names[a] for a in used])
    where = _fixed_text({d: v for d, v in fix.items() if d != dim}, axis_names, step,
                        _has_steps(result))
    ax.set_title("Value and action" + (f" ({where})" if where else ""))
    ax.action_axes = twin
    return ax


def _distances(history):
    """The per-iteration distances of a recorded history, as floats."""
    if history is None:
        raise ValueError("the result has no history: solve with zelvane.solve(..., history=True) "
                         "to record one distance per iteration")
    if hasattr(history, "distance"):          # a record of columns
        history = history.distance
    rows = list(history)
    if rows and isinstance(rows[0], dict):
        rows = [r["distance"] for r in rows]
    elif rows and hasattr(rows[0], "distance"):
        rows = [r.distance for r in rows]
    distances = np.asarray(rows, dtype=np.float64)
    if distances.ndim != 1:
        raise ValueError("history must hold one distance per iteration")
    return distances


def convergence(result: Result, ax: Optional[Axes] = None, epsilon: Optional[float] = None,
                threshold: Optional[float] = None) -> Axes:
    """Draw the distance of each iteration on a log scale, with the tolerance.

    Parameters
    ----------
    result : zelvane.Result
        Solved with ``history=True``, so that ``result.history`` holds one
        distance (or bound gap) per iteration.
    ax : matplotlib.axes.Axes, optional
    epsilon : float, optional
        The tolerance to draw; default ``result.epsilon`` when the result has it.
    threshold : float, optional
        A stopping threshold to draw beside epsilon (for instance the
        discounted value iteration stops once the distance is at most
        (1 - beta) * epsilon / (2 * beta)).

    Returns
    -------
    matplotlib.axes.Axes
        Its first line has one point per iteration: x = 1, 2, ...

    Raises
    ------
    ValueError
        When the result recorded no history.

    Examples
    --------
    Any object with a ``history`` will do; here three iterations:

    >>> import types
    >>> from zelvane import plot
    >>> ax = plot.convergence(types.SimpleNamespace(history=[1.0, 0.1, 0.01]), epsilon=0.05)
    >>> ax.get_lines()[0].get_xdata().tolist()
    [1, 2, 3]
    >>> ax.figure.savefig("convergence.png")
    """
    distances = _distances(getattr(result, "history", None))
    if epsilon is None:
        epsilon = getattr(result, "epsilon", None)
    # The certified methods record the gap of their bounds on the optimal values.
    what = "gap of the bounds" if getattr(result, "certified", None) is not None else "distance"
    ax = _new_axes(ax)
    iterations = np.arange(1, distances.size + 1)
    ax.plot(iterations, distances, marker="." if distances.size <= 200 else None,
            color="tab:blue", label=what)
    ax.set_yscale("log")
    if epsilon is not None:
        ax.axhline(epsilon, color="black", linestyle="--", linewidth=1.0,
                   label=f"ε = {epsilon:g}")
    if threshold is not None and threshold != epsilon:
        ax.axhline(threshold, color="tab:gray", linestyle=":", linewidth=1.0,
                   label=f"stopping threshold = {threshold:g}")
    ax.set_xlabel("iteration")
    ax.set_ylabel(what)
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    method = getattr(result, "method", None)
    ax.set_title("Convergence" + (f" of {method}" if method else ""))
    ax.legend(loc="upper right")
    return ax
