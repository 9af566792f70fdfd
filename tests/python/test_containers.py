"""sparseMatrixVector: index and slice rules, list operations, iterators."""
import gc
import itertools

import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z
from conftest import addresses


@pytest.fixture
def five():
    ms = [z.sparseMatrix(1) for _ in range(5)]
    return ms, z.sparseMatrixVector(ms)


@pytest.fixture
def three(matrices):
    return matrices, z.sparseMatrixVector(matrices)


# ------------------------------------------------------------- index rule

@pytest.mark.parametrize("k, pos", [(0, 0), (2, 2), (-1, 2), (-3, 0)])
def test_index_reads_replaces_and_removes(three, k, pos):
    ms, v = three
    assert int(v[k].this) == int(ms[pos].this)
    extra = z.sparseMatrix(1)
    v[k] = extra
    assert int(v[pos].this) == int(extra.this)
    del v[k]
    assert len(v) == 2 and int(extra.this) not in addresses(v)


@pytest.mark.parametrize("k", [3, -4, 10, -10])
@pytest.mark.parametrize("op", ["get", "set", "del"])
def test_index_out_of_range_changes_nothing(three, k, op):
    ms, v = three
    with pytest.raises(IndexError, match="^index out of range$"):
        if op == "get":
            v[k]
        elif op == "set":
            v[k] = ms[0]
        else:
            del v[k]
    assert addresses(v) == addresses(ms)


# ------------------------------------------------------------- slice rule
#
# The slice rule is Python's own list slicing, so every read, assignment and
# deletion is compared with a Python list of the same addresses.

BOUNDS = [None, -7, -5, -1, 0, 1, 3, 5, 9]
STEPS = [None, 1, 2, 3, -1, -2]
SLICES = [slice(a, b, c) for a, b, c in itertools.product(BOUNDS, BOUNDS, STEPS)]


@pytest.mark.parametrize("s", SLICES, ids=str)
def test_slice_read_delete_and_extended_assign_follow_list_slicing(five, s):
    ms, v = five
    ref = addresses(ms)
    got = v[s]
    assert isinstance(got, z.sparseMatrixVector) and got.this.own()
    assert addresses(got) == ref[s]

    shrunk, expected = z.sparseMatrixVector(ms), list(ref)
    del shrunk[s]
    del expected[s]
    assert addresses(shrunk) == expected

    # assignment of as many entries as are selected: stored in order
    new = [z.sparseMatrix(1) for _ in ref[s]]
    replaced, expected = z.sparseMatrixVector(ms), list(ref)
    replaced[s] = new
    expected[s] = addresses(new)
    assert addresses(replaced) == expected


@pytest.mark.parametrize("s, m, result", [
    (slice(1, 1), 2, ["a", "n", "n", "b", "c"]),       # empty range: insert
    (slice(10, 20), 1, ["a", "b", "c", "n"]),            # start at the end: append
    (slice(0, 2), 0, ["c"]),                             # shrink
    (slice(2, 0), 1, ["a", "b", "n", "c"]),              # stop below start
    (slice(-2, None), 3, ["a", "n", "n", "n"]),          # grow
], ids=str)
def test_step_one_assignment_resizes(three, s, m, result):
    ms, v = three
    new = z.sparseMatrix(1)
    v[s] = [new] * m
    names = {int(ms[0].this): "a", int(ms[1].this): "b", int(ms[2].this): "c", int(new.this): "n"}
    assert [names[a] for a in addresses(v)] == result


def test_extended_assignment_of_wrong_size_refused(three):
    ms, v = three
    with pytest.raises(ValueError, match="^attempt to assign sequence of size 1 to extended slice of size 2$"):
        v[0:3:2] = [ms[1]]
    assert addresses(v) == addresses(ms)


def test_slice_assignment_accepts_a_list_object_or_a_tuple(three):
    ms, v = three
    v[0:1] = z.sparseMatrixVector([ms[2]])
    v[1:2] = (ms[0],)
    assert addresses(v) == addresses([ms[2], ms[0], ms[2]])


@pytest.mark.parametrize("op", ["get", "set", "del"])
def test_slice_step_zero(three, op):
    ms, v = three
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        if op == "get":
            v[::0]
        elif op == "set":
            v[::0] = ms
        else:
            del v[::0]
    assert addresses(v) == addresses(ms)


@pytest.mark.parametrize("s, exc", [
    (slice("a", None), TypeError), (slice(None, 1.5), TypeError), (slice(0, 2, "x"), TypeError),
    (slice(2**64, None), OverflowError), (slice(None, None, -2**63 - 1), OverflowError),
], ids=str)
@pytest.mark.parametrize("op, flat", [("get", "__getitem__"), ("set", "__setitem__"),
                                      ("del", "__delitem__")])
def test_slice_bounds_must_be_ints(three, s, exc, op, flat):
    ms, v = three
    msg = f"^in method 'sparseMatrixVector_{flat}', argument 2 of type 'PySliceObject \\*'$"
    with pytest.raises(exc, match=msg):
        if op == "get":
            v[s]
        elif op == "set":
            v[s] = ms[:0]
        else:
            del v[s]
    assert addresses(v) == addresses(ms)


@pytest.mark.parametrize("i, j, pos", [
    (-5, 2, [0, 1]), (1, 3, [1, 2]), (2, 1, []), (0, 10, [0, 1, 2]), (3, 5, []), (-1, -1, []),
])
def test_plain_range_rule_has_no_negative_adjustment(three, i, j, pos):
    ms, v = three
    ref = addresses(ms)
    assert addresses(v.__getslice__(i, j)) == [ref[p] for p in pos]
    cut = z.sparseMatrixVector(ms)
    cut.__delslice__(i, j)
    assert addresses(cut) == [a for p, a in enumerate(ref) if p not in pos]
    cut = z.sparseMatrixVector(ms)
    cut.__setslice__(i, j)
    assert addresses(cut) == [a for p, a in enumerate(ref) if p not in pos]
    new = z.sparseMatrix(1)
    cut = z.sparseMatrixVector(ms)
    cut.__setslice__(i, j, [new])
    at = max(0, min(i, 3))
    rest = [a for p, a in enumerate(ref) if p not in pos]
    assert addresses(cut) == rest[:at] + [int(new.this)] + rest[at:]


def test_overload_message_of_delitem(three):
    _, v = three
    with pytest.raises(TypeError) as err:
        del v["x"]
    assert str(err.value) == (
        "Wrong number or type of arguments for overloaded function 'sparseMatrixVector___delitem__'.\n"
        "  Possible C/C++ prototypes are:\n"
        "    std::vector< sparseMatrix * >::__delitem__(std::vector< sparseMatrix * >::difference_type)\n"
        "    std::vector< sparseMatrix * >::__delitem__(PySliceObject *)\n")


# --------------------------------------------------------- list operations

def test_constructors(matrices):
    m = matrices[0]
    assert list(z.sparseMatrixVector(3)) == [None, None, None]
    assert addresses(z.sparseMatrixVector(2, m)) == addresses([m, m])
    assert addresses(z.sparseMatrixVector(matrices[:2])) == addresses(matrices[:2])
    assert addresses(z.sparseMatrixVector(tuple(matrices))) == addresses(matrices)
    assert len(z.sparseMatrixVector()) == 0


def test_lengths_capacity_and_truth(matrices):
    v = z.sparseMatrixVector()
    assert (len(v), v.size(), v.empty(), bool(v), v.__nonzero__()) == (0, 0, True, False, False)
    v.reserve(10)
    assert v.capacity() >= 10 and len(v) == 0
    v.append(matrices[0])
    v.push_back(None)
    assert (len(v), v.empty(), bool(v)) == (2, False, True)
    assert v[1] is None and int(v.front().this) == int(matrices[0].this) and v.back() is None
    v.clear()
    assert len(v) == 0


def test_resize_assign_pop_swap(matrices):
    a, b, c = matrices
    v = z.sparseMatrixVector([a])
    v.resize(3)
    assert addresses(v) == [int(a.this), None, None]
    v.resize(4, b)
    assert addresses(v)[3] == int(b.this)
    v.resize(1)
    assert addresses(v) == [int(a.this)]
    v.assign(2, c)
    assert addresses(v) == addresses([c, c])
    assert int(v.pop().this) == int(c.this) and len(v) == 1
    v.pop_back()
    assert len(v) == 0
    w = z.sparseMatrixVector([a, b])
    v.swap(w)
    assert addresses(v) == addresses([a, b]) and len(w) == 0


def test_swap_needs_a_real_list(three):
    ms, v = three
    with pytest.raises(TypeError, match="argument 2 of type 'std::vector< sparseMatrix \\* > &'"):
        v.swap(list(ms))
    with pytest.raises(ValueError, match="^invalid null reference in method 'sparseMatrixVector_swap', "
                                         "argument 2 of type 'std::vector< sparseMatrix \\* > &'$"):
        v.swap(None)


@pytest.mark.parametrize("op, message", [("pop", "pop from empty container"),
                                         ("pop_back", "pop from empty container"),
                                         ("front", "index out of range"),
                                         ("back", "index out of range")])
def test_empty_list_ends_refuse(op, message):
    v = z.sparseMatrixVector()
    with pytest.raises(IndexError, match=f"^{message}$"):
        getattr(v, op)()
    assert len(v) == 0


def test_insert_and_erase(five):
    ms, v = five
    ref = addresses(ms)
    new = z.sparseMatrix(1)
    it = v.insert(v.begin() + 1, new)
    assert it.this.own() and int(it.value().this) == int(new.this)
    assert addresses(v) == ref[:1] + [int(new.this)] + ref[1:]
    v.insert(v.end(), 2, None)
    assert addresses(v)[-2:] == [None, None]
    it = v.erase(v.begin() + 1)
    assert int(it.value().this) == ref[1] and addresses(v) == ref + [None, None]
    it = v.erase(v.begin() + 5, v.end())
    assert it == v.end() and addresses(v) == ref
    v.erase(v.begin(), v.begin())
    assert addresses(v) == ref


def test_insert_refuses_a_reverse_iterator(three):
    ms, v = three
    with pytest.raises(TypeError, match="^Wrong number or type of arguments for overloaded function "
                                        "'sparseMatrixVector_insert'"):
        v.insert(v.rbegin(), ms[0])


@pytest.mark.parametrize("call", [
    lambda v, o, m: v.erase(v.end()),
    lambda v, o, m: v.erase(o.begin()),
    lambda v, o, m: v.erase(v.begin() + 2, v.begin() + 1),
    lambda v, o, m: v.erase(v.begin(), o.end()),
    lambda v, o, m: v.insert(o.begin(), m),
    lambda v, o, m: v.insert(o.end(), 2, m),
], ids=["erase-end", "erase-foreign", "erase-reversed-range", "erase-foreign-range",
        "insert-foreign", "insert-count-foreign"])
def test_positions_outside_the_list_refused(three, call):
    ms, v = three
    other = z.sparseMatrixVector(ms)
    with pytest.raises(IndexError, match="^iterator out of range$"):
        call(v, other, ms[0])
    assert addresses(v) == addresses(ms)


def test_get_allocator_is_an_owned_bare_object_without_destructor(three, capfd):
    _, v = three
    a = v.get_allocator()
    assert type(a).__name__ == "SwigPyObject" and a.own()
    assert "std::allocator< sparseMatrix * > *" in repr(a)
    del a
    gc.collect()
    assert capfd.readouterr().out == (
        "swig/python detected a memory leak of type 'std::allocator< sparseMatrix * > *', "
        "no destructor found.\n")


def test_list_holds_addresses_and_never_owns_the_matrices(matrices):
    v = z.sparseMatrixVector(matrices)
    assert addresses(v) == addresses(matrices)
    assert not v[0].this.own()
    del v
    gc.collect()
    matrices[0].setEntry(1, 1, 5.0)
    assert matrices[0].getEntry(1, 1) == 5.0


# -------------------------------------------------------------- iterators

def test_iteration_gives_borrowed_proxies_then_stops(matrices):
    v = z.sparseMatrixVector([matrices[0], None])
    it = iter(v)
    first = next(it)
    assert isinstance(first, z.sparseMatrix) and not first.this.own()
    assert int(first.this) == int(matrices[0].this)
    assert next(it) is None
    for _ in range(2):
        with pytest.raises(StopIteration) as stop:
            next(it)
        assert stop.value.value is None


def test_iterator_keeps_its_list_alive(matrices):
    it = iter(z.sparseMatrixVector(matrices))
    gc.collect()
    assert addresses(list(it)) == addresses(matrices)


def test_copies_move_forward_only(three):
    _, v = three
    begin = v.begin()
    it2 = begin + 1
    assert it2 - begin == 1 and begin - it2 == -1
    assert it2.distance(begin) == -1 and it2.this.own()
    for move in (lambda: it2.decr(), lambda: it2.decr(0), lambda: it2.advance(0),
                 lambda: it2.advance(-1), lambda: it2.previous()):
        with pytest.raises(StopIteration):
            move()
    assert it2 - begin == 1


def test_arithmetic_that_cannot_move_back_is_not_implemented(three):
    _, v = three
    it = v.end()
    assert Z.SwigPyIterator___sub__(it, 1) is NotImplemented
    assert Z.SwigPyIterator___add__(it, 0) is NotImplemented
    assert Z.SwigPyIterator___sub__(it, it, it) is NotImplemented
    with pytest.raises(TypeError):
        it - 1
    with pytest.raises(TypeError):
        it + 0


def test_in_place_moves(three):
    ms, v = three
    it = v.end()
    it -= 1
    assert it.this.own() and int(it.value().this) == int(ms[2].this)
    it += -2
    assert int(it.value().this) == int(ms[0].this)
    copy = v.end().copy()
    with pytest.raises(StopIteration):
        copy -= 1


def test_bidirectional_walks(three):
    ms, v = three
    ref = addresses(ms)
    it = v.begin()
    assert int(it.next().this) == ref[0] and int(it.value().this) == ref[1]
    assert int(it.previous().this) == ref[0]
    it.incr(2)
    it.decr()
    assert int(it.value().this) == ref[1]
    same = it.incr(2)  # the iterator itself, borrowed
    assert not same.this.own() and int(same.this) == int(it.this)
    assert it == v.end() and not (it != v.end())
    r = v.rbegin()
    assert [int(r.next().this) for _ in range(3)] == ref[::-1]
    assert r == v.rend() and v.rend() - v.rbegin() == 3


def test_iterators_of_different_position_kinds(three, capfd):
    _, v = three
    with pytest.raises(RuntimeError) as err:
        v.begin().equal(v.rbegin())
    value = err.value.args[0]
    assert type(value).__name__ == "SwigPyObject" and value.own()
    assert "std::invalid_argument *" in repr(value)
    with pytest.raises(RuntimeError):
        v.begin().distance(v.rbegin())
    del err, value
    gc.collect()
    assert "swig/python detected a memory leak of type 'std::invalid_argument *', no destructor found.\n" \
        in capfd.readouterr().out
    # the operators meet the same failure and answer NotImplemented
    assert Z.SwigPyIterator___eq__(v.begin(), v.rbegin()) is NotImplemented
    assert Z.SwigPyIterator___ne__(v.begin(), v.rbegin()) is NotImplemented
    assert Z.SwigPyIterator___sub__(v.begin(), v.rbegin()) is NotImplemented
    assert (v.begin() == v.rbegin()) is False


def test_closed_iterator_stops_at_both_bounds(three):
    ms, v = three
    it = v.iterator()
    with pytest.raises(StopIteration):
        it.decr()
    with pytest.raises(StopIteration):
        it.incr(5)
    assert it == v.end()  # steps made before the end stay made
    assert int(it.previous().this) == int(ms[2].this)


# Misuse the stock iterators leave undefined (reading at or past an end,
# moving beyond either end, using an iterator after its list changed): here
# each ends the iteration and the iterator stays usable.
@pytest.mark.parametrize("misuse", [
    lambda v: v.end().value(),
    lambda v: v.rend().value(),
    lambda v: z.sparseMatrixVector().begin().value(),
    lambda v: v.begin().incr(4),
    lambda v: v.begin().decr(1),
    lambda v: v.end().advance(1),
    lambda v: v.rbegin().incr(4),
    lambda v: v.rend().next(),
    lambda v: v.begin().previous(),
], ids=["end", "rend", "empty-begin", "past-end", "before-begin", "advance-past-end",
        "reverse-past-rend", "rend-next", "begin-previous"])
def test_open_iterators_stop_at_the_list_ends(three, misuse):
    _, v = three
    with pytest.raises(StopIteration):
        misuse(v)


def test_stale_iterators_stop_instead_of_reading_freed_storage(three):
    ms, v = three
    it, closed = v.end(), v.iterator()
    v.clear()
    v.reserve(1000)  # new storage: both positions now lie outside the list
    for misuse in (it.previous, it.value, lambda: it.incr(0), closed.next):
        with pytest.raises(StopIteration):
            misuse()
    with pytest.raises(IndexError):
        v.insert(it, ms[0])
    assert len(v) == 0
