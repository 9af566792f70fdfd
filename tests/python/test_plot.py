"""Pictures of solutions: what is drawn where, read back from the artists and
from the rendered pixels."""
import io
import pathlib
import subprocess
import sys
import types

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

import pyZelvaneMDP as z  # noqa: E402
import zelvane  # noqa: E402
from zelvane import plot  # noqa: E402


def int_tab(values):
    tab = z.new_intTab(len(values))
    for i, v in enumerate(values):
        z.intTab_setitem(tab, i, v)
    return tab


def box(lo, hi):
    lo_tab, hi_tab = int_tab(lo), int_tab(hi)
    states = z.zelvaneBox(len(lo), lo_tab, hi_tab)
    z.delete_intTab(lo_tab)
    z.delete_intTab(hi_tab)
    return states


def index_of(states, coords):
    tab = int_tab(coords)
    k = states.index(tab)
    z.delete_intTab(tab)
    return k


def png_bytes(ax):
    out = io.BytesIO()
    ax.figure.savefig(out, format="png")
    data = out.getvalue()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return data


def pixels(ax):
    """The rendered RGB image of the axes' figure, row 0 at the top."""
    canvas = FigureCanvasAgg(ax.figure)
    canvas.draw()
    return np.asarray(canvas.buffer_rgba())[:, :, :3]


def pixel_at(ax, image, x, y):
    px, py = ax.transData.transform((x, y))
    return image[image.shape[0] - 1 - int(round(py)), int(round(px))]


def product(*sets):
    states = z.zelvaneSet(zelvane.set_array(sets), len(sets), z.zelvaneSet.PRODUCT)
    states.factors = sets  # the product does not own its factors
    return states


def union():
    members = (z.zelvaneInterval(0, 2), z.zelvaneInterval(10, 11))
    states = z.zelvaneSet(zelvane.set_array(members), 2, z.zelvaneSet.UNION)
    states.members = members
    return states


# Grids, their bounds, the fixed coordinates and the coordinates drawn along x and y.
GRIDS = {
    "2-D box": (lambda: box((1, -2), (4, 0)), (1, -2), (4, 0), None, 0, 1),
    "3-D box, middle fixed": (lambda: box((0, 3, -1), (2, 5, 1)), (0, 3, -1), (2, 5, 1), {1: 4},
                              0, 2),
    "3-D box, first fixed": (lambda: box((0, 3, -1), (2, 5, 1)), (0, 3, -1), (2, 5, 1), {0: 2},
                             1, 2),
    "product of intervals": (lambda: product(z.zelvaneInterval(2, 4), z.zelvaneInterval(-1, 1)),
                             (2, -1), (4, 1), None, 0, 1),
    "product of a box and an interval": (
        lambda: product(box((0, 1), (1, 3)), z.zelvaneInterval(5, 6)), (0, 1, 5), (1, 3, 6),
        {0: 1}, 1, 2),
}


@pytest.mark.parametrize("case", GRIDS.values(), ids=GRIDS.keys())
def test_map_places_each_state_at_its_coordinates(case):
    make, lo, hi, fix, xd, yd = case
    states = make()
    n = states.cardinal()
    # Drawing the linear index itself shows where every state landed.
    ax = plot.value_map(np.arange(n, dtype=float), states, fix=fix)
    png_bytes(ax)
    image = ax.images[0].get_array()
    assert image.shape == (hi[yd] - lo[yd] + 1, hi[xd] - lo[xd] + 1)
    for j, y in enumerate(range(lo[yd], hi[yd] + 1)):
        for i, x in enumerate(range(lo[xd], hi[xd] + 1)):
            coords = dict(fix or {})
            coords[xd], coords[yd] = x, y
            assert image[j, i] == index_of(states, [coords[d] for d in range(len(lo))])
    assert ax.get_xlim() == (lo[xd] - 0.5, hi[xd] + 0.5)
    assert ax.get_ylim() == (lo[yd] - 0.5, hi[yd] + 0.5)
    assert f"[{lo[xd]}..{hi[xd]}]" in ax.get_xlabel()
    assert f"[{lo[yd]}..{hi[yd]}]" in ax.get_ylabel()
    assert len(ax.figure.axes) == 2  # the map and its colour bar


def test_policy_map_cells_take_the_colour_of_their_action():
    states = box((0, 0), (3, 2))
    policy = np.array([(x + 2 * y) % 3 if x < 3 else 4 for x in range(4) for y in range(3)])
    names = ["hold", "left", "right", "never", "stop"]
    ax = plot.policy_map(policy, states, action_names=names)
    png_bytes(ax)
    legend = ax.get_legend()
    labels = [t.get_text() for t in legend.get_texts()]
    assert labels == ["hold", "left", "right", "stop"]  # the actions in use, in order
    colour = {names.index(label): np.round(np.array(h.get_facecolor()[:3]) * 255)
              for label, h in zip(labels, legend.legend_handles)}
    assert len({tuple(c) for c in colour.values()}) == 4
    image = pixels(ax)
    for k, a in enumerate(policy):
        x, y = divmod(k, 3)
        assert np.abs(pixel_at(ax, image, x, y) - colour[a]).max() <= 1, (x, y, a)


def test_policy_map_of_many_actions_names_them_on_a_colour_bar():
    states = box((0, 0), (4, 4))
    names = [f"order {a}" for a in range(25)]
    ax = plot.policy_map(np.arange(25), states, action_names=names)
    png_bytes(ax)
    assert ax.get_legend() is None
    bar = ax.figure.axes[1]
    labels = [t.get_text() for t in bar.get_yticklabels()]
    assert labels[0] == "order 0" and set(labels) <= set(names) and len(labels) <= 13


@pytest.fixture(scope="module")
def solved():
    """Two queues of capacity 3 (a 4 x 4 box); an arrival goes to queue 0 or 1."""
    states = box((0, 0), (3, 3))
    P = np.zeros((2, 16, 16))
    R = np.zeros((16, 2))
    for x in range(4):
        for y in range(4):
            s = index_of(states, [x, y])
            for a in range(2):
                tx, ty = (min(x + 1, 3), y) if a == 0 else (x, min(y + 1, 3))
                P[a, s, index_of(states, [tx, ty])] += 0.5
                P[a, s, index_of(states, [max(x - 1, 0), max(y - 1, 0)])] += 0.5
                R[s, a] = x + 2.0 * y + 0.5 * a * x
    model = zelvane.discounted(P, R, 0.9, sense="min", states=states)
    result = zelvane.solve(model, epsilon=1e-9)
    assert len(set(result.policy)) == 2  # both actions appear on the maps
    return result


def test_maps_of_a_result_a_solution_and_plain_arrays_agree(solved):
    states = solved.model.states
    for draw, data in ((plot.policy_map, solved.policy), (plot.value_map, solved.values)):
        from_result = draw(solved).images[0].get_array()
        from_solution = draw(solved.solution, states).images[0].get_array()
        from_array = draw(data, states).images[0].get_array()
        np.testing.assert_array_equal(from_result, from_solution)
        np.testing.assert_array_equal(from_result, from_array)
        assert from_result[0, 3] == data[index_of(states, [3, 0])]


def test_structure_draws_value_and_action_along_one_coordinate(solved):
    states = solved.model.states
    ax = plot.structure(solved, dim=1, fix={0: 2}, action_names=["queue 0", "queue 1"])
    png_bytes(ax)
    (value_line,) = ax.get_lines()
    (action_line,) = ax.action_axes.get_lines()
    along = [index_of(states, [2, y]) for y in range(4)]
    np.testing.assert_array_equal(value_line.get_xdata(), [0, 1, 2, 3])
    np.testing.assert_array_equal(value_line.get_ydata(), solved.values[along])
    np.testing.assert_array_equal(action_line.get_ydata(), solved.policy[along])
    assert "coordinate 0 = 2" in ax.get_title()
    # The coordinates not named in fix stay at their lowest value.
    ax = plot.structure(solved.solution, states, dim=0)
    along = [index_of(states, [x, 0]) for x in range(4)]
    np.testing.assert_array_equal(ax.get_lines()[0].get_ydata(), solved.values[along])


def test_finite_horizon_solution_draws_the_chosen_step():
    states = box((0, 0), (1, 2))
    solution = z.nonStationarySolutionMDP(3, 6)
    for t in range(3):
        for s in range(6):
            solution.setActionAtStepIndex(t, s, (s + t) % 2)
            solution.setValueAtStepIndex(t, s, 10.0 * t + s)
    for t in range(3):
        policy = plot.policy_map(solution, states, step=t).images[0].get_array()
        np.testing.assert_array_equal(policy.T.ravel(), [(s + t) % 2 for s in range(6)])
        ax = plot.value_map(solution, states, step=t)
        np.testing.assert_array_equal(ax.images[0].get_array().T.ravel(), 10.0 * t + np.arange(6))
        assert f"step {t}" in ax.get_title()
    steps = types.SimpleNamespace(values=np.arange(12.0).reshape(2, 6),
                                  policy=np.zeros((2, 6), dtype=np.int64))
    ax = plot.value_map(steps, states, step=1)
    np.testing.assert_array_equal(ax.images[0].get_array().T.ravel(), np.arange(6.0, 12.0))


def test_convergence_draws_one_point_per_iteration_and_the_tolerance(solved):
    result = zelvane.solve(solved.model, method="vi-bounds", epsilon=1e-6, history=True)
    assert result.iterations > 3
    ax = plot.convergence(result, epsilon=1e-6)
    png_bytes(ax)
    line, eps = ax.get_lines()
    np.testing.assert_array_equal(line.get_xdata(), np.arange(1, result.iterations + 1))
    np.testing.assert_array_equal(line.get_ydata(), result.history)
    assert ax.get_yscale() == "log"
    assert list(eps.get_ydata()) == [1e-6, 1e-6]
    assert "vi-bounds" in ax.get_title()
    # Histories given by hand: plain distances, or records that name them.
    history = [4.0 / 3 ** k for k in range(12)] + [0.0]
    for recorded in (history, [{"distance": d, "gap": 2 * d} for d in history]):
        ax = plot.convergence(types.SimpleNamespace(history=recorded))
        np.testing.assert_array_equal(ax.get_lines()[0].get_ydata(), history)


def test_convergence_without_history_says_how_to_record_it(solved):
    assert solved.history is None
    with pytest.raises(ValueError, match=r"history=True"):
        plot.convergence(solved)


def interval_states():
    return z.zelvaneInterval(0, 4)


ERRORS = {
    "1-D space": (lambda: plot.policy_map(np.zeros(5, int), interval_states()),
                  "at least 2 coordinates"),
    "3-D space without fix": (lambda: plot.value_map(np.zeros(8), box((0, 0, 0), (1, 1, 1))),
                              "must name 1"),
    "fix leaves one coordinate": (
        lambda: plot.policy_map(np.zeros(8, int), box((0, 0, 0), (1, 1, 1)), fix={0: 0, 1: 1}),
        "must name 1"),
    "fix outside the bounds": (
        lambda: plot.policy_map(np.zeros(8, int), box((0, 0, 0), (1, 1, 1)), fix={2: 5}),
        "coordinate 2 takes values 0..1"),
    "fix between two values": (
        lambda: plot.policy_map(np.zeros(8, int), box((0, 0, 0), (1, 1, 1)), fix={2: 0.5}),
        "not 0.5"),
    "fix of no coordinate": (
        lambda: plot.policy_map(np.zeros(8, int), box((0, 0, 0), (1, 1, 1)), fix={3: 0}),
        "not a coordinate"),
    "union of intervals": (lambda: plot.value_map(np.zeros(5), union()), "not a grid"),
    "array of another size": (lambda: plot.value_map(np.zeros(5), box((0, 0), (1, 1))),
                              "has 5 entries but states has 4"),
    "too few action names": (
        lambda: plot.policy_map(np.array([0, 1, 2, 0]), box((0, 0), (1, 1)),
                                action_names=["a", "b"]),
        "action_names has 2 names"),
    "structure dim outside": (
        lambda: plot.structure(types.SimpleNamespace(values=np.zeros(4), policy=np.zeros(4)),
                               box((0, 0), (1, 1)), dim=2),
        "dim must be a coordinate"),
    "step beyond the horizon": (
        lambda: plot.value_map(np.zeros((2, 4)), box((0, 0), (1, 1)), step=2),
        "outside the horizon"),
}


@pytest.mark.parametrize("call, message", ERRORS.values(), ids=ERRORS.keys())
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_states_must_be_a_set():
    with pytest.raises(TypeError, match="states"):
        plot.value_map(np.zeros(4), [2, 2])


def test_zelvane_imports_without_matplotlib_and_plot_names_the_extra():
    code = ("import sys; sys.modules['matplotlib'] = None\n"
            "import zelvane\n"
            "try:\n    import zelvane.plot\n"
            "except ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert "pip install matplotlib" in out.stdout, out.stderr


@pytest.mark.parametrize("script", ["quickstart.py", "inventory_average.py"])
def test_examples_save_a_picture(script, tmp_path):
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples"
    out = tmp_path / "out.png"
    proc = subprocess.run([sys.executable, str(examples / script), "--plot", str(out)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
