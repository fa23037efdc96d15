/*
 * Finds the highest-valued path from a source to a sink of a directed acyclic graph given as a
 * mapping of (from, to) pairs to values. Construction does the whole job: nodes get integer ids,
 * NaN values and cycles are refused, the value types select a float, integer or Python-object
 * sweep, and a sweep that finishes in time has its best sink turned into the result. Internally
 * nodes are ids, and `nodes_` leads back to the Python objects. The set and dictionary views are
 * built on first read and cached, and a new relaxation drops the two that depend on sweep state.
 */
#include "Ordane/daglp.hpp"

#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace velka::ordane {

namespace {

// Interrupt checks between nodes, about once per million relaxed edges.
constexpr std::int64_t kCheckEvery = 1 << 20;

// Stands for "no value" in every number type, so callers see a float minus infinity even when the
// edges are integers.
py::object neg_inf_float() { return py::float_(-std::numeric_limits<double>::infinity()); }

// Unpacks a graph key the way `a, b = key` does, with the interpreter's errors.
std::pair<PyObject*, PyObject*> unpack_pair(PyObject* key, std::vector<py::object>& keep) {
    // The pointers returned are borrowed. For a two-element tuple nothing is added to `keep`, as
    // the key itself holds its elements.
    if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2)
        return {PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1)};
    PyObject* it = PyObject_GetIter(key);
    if (!it) {
        // The interpreter's own "not iterable" error is replaced by the message that unpacking
        // would give.
        PyErr_Clear();
        throw py::type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(key)->tp_name + " object");
    }
    auto iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    // Reading stops at a third item, which is enough to prove the key too long and keeps an
    // endless iterator from hanging the loop.
    while (items.size() < 3) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            // PyIter_Next returns null both at the end and on failure; only the error indicator
            // tells them apart.
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        items.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (items.size() > 2) throw py::value_error("too many values to unpack (expected 2)");
    if (items.size() < 2)
        throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
    // An iterator may create its items on the fly. Without this reference one could be freed and
    // its address reused by another node, which the identity map would then take for the first.
    keep.push_back(items[0]);
    keep.push_back(items[1]);
    return {items[0].ptr(), items[1].ptr()};
}

// Runs a sweep and lets Ctrl-C stop it. The callback receives the number of relaxed edges and,
// after a signal handler raised, throws a runtime_error to unwind the sweep; calc_lp turns that
// back into the pending Python exception.
template <class Sweep>
bool run_sweep(Sweep& sweep, double limit, bool release_gil) {
    std::int64_t next_check = kCheckEvery;
    bool interrupted = false;
    auto tick = [&](std::int64_t relaxed) {
        if (relaxed < next_check || interrupted) return;
        // The next check is counted from the current total, not from a fixed grid: a check at
        // 1,050,000 edges puts the next one at 2,098,576.
        next_check = relaxed + kCheckEvery;
        if (release_gil) {
            // Signal checks need the GIL, so it is taken back for just this call.
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) interrupted = true;
        } else if (PyErr_CheckSignals() != 0) {
            interrupted = true;
        }
    };
    bool finished;
    if (release_gil) {
        // The release ends with this block, also when the sweep throws, so calc_lp's handler holds
        // the GIL again when it touches Python state.
        py::gil_scoped_release nogil;
        finished = sweep.run(limit, [&](std::int64_t r) {
            tick(r);
            if (interrupted) throw std::runtime_error("interrupted");
        });
    } else {
        finished = sweep.run(limit, [&](std::int64_t r) {
            tick(r);
            if (interrupted) throw std::runtime_error("interrupted");
        });
    }
    return finished;
}

}  // namespace

// The comparison can run a value type's own `__eq__` and raise, so a negative answer is passed on
// as the Python error. The sentinel object itself matches by identity, without any such call.
bool ObjectOps::is_neg_inf(const py::object& v) const {
    int eq = PyObject_RichCompareBool(v.ptr(), neg_inf_value.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq == 1;
}

// Computes `w + 0` with the interpreter's rules, so the result has the type that addition gives: a
// Decimal stays a Decimal, while True becomes 1.
py::object ObjectOps::plus_zero(const py::object& w) const {
    PyObject* r = PyNumber_Add(w.ptr(), py::int_(0).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Keeps w as the left operand, which matters for number types whose addition is not symmetric.
py::object ObjectOps::add(const py::object& w, const py::object& v) const {
    PyObject* r = PyNumber_Add(w.ptr(), v.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Strict comparison: equal values answer false, so a tie does not count as greater.
bool ObjectOps::greater(const py::object& a, const py::object& b) const {
    int gt = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (gt < 0) throw py::error_already_set();
    return gt == 1;
}

// The order of the steps matters: ids and edges first, then the adjacency that the cycle check
// reads, then the checks, and the sweep last. An exception at any step means no object is created;
// otherwise `done` turns from None into a bool.
Daglp::Daglp(py::object graph_in, py::object sec_in)
    : graph(std::move(graph_in)), sec(std::move(sec_in)), done(py::none()) {
    py::dict ids;
    // Looking up by address saves hashing when the same object recurs, while `ids` decides by
    // Python equality. With keys (1, 2) and (1.0, 3), the ids are 1 → 0, 2 → 1, 1.0 → 0 and 3 → 2,
    // and node 0 is shown as 1, the object seen first.
    std::unordered_map<PyObject*, int> by_identity;
    std::vector<py::object> keep;  // keys unpacked from non-tuples stay alive while mapped
    auto id_of = [&](PyObject* node) -> int {
        if (auto it = by_identity.find(node); it != by_identity.end()) return it->second;
        PyObject* found = PyDict_GetItemWithError(ids.ptr(), node);
        int id;
        if (found) {
            id = static_cast<int>(PyLong_AsLong(found));
        } else {
            // A missing node and an unhashable one both return null; the latter has an error set
            // and must not be given an id.
            if (PyErr_Occurred()) throw py::error_already_set();
            id = static_cast<int>(nodes_.size());
            nodes_.push_back(py::reinterpret_borrow<py::object>(node));
            if (PyDict_SetItem(ids.ptr(), node, py::int_(id).ptr()) < 0) throw py::error_already_set();
        }
        by_identity.emplace(node, id);
        return id;
    };

    std::vector<py::object> values;
    // Appends one edge to three parallel vectors, so position e means the same edge in `from_`,
    // `to_` and `values`.
    auto take = [&](PyObject* key, PyObject* value) {
        auto [a, b] = unpack_pair(key, keep);
        from_.push_back(id_of(a));
        to_.push_back(id_of(b));
        values.push_back(py::reinterpret_borrow<py::object>(value));
    };
    // Dict subclasses take this direct walk too, so an `items` method they override is not called.
    if (PyDict_Check(graph.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(graph.ptr(), &pos, &key, &value)) take(key, value);
    } else {
        for (py::handle item : graph.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
            take(kv[0].ptr(), kv[1].ptr());
        }
    }

    // Plain floats and small integers are solved natively without the GIL;
    // any other numbers keep the interpreter's arithmetic.
    bool all_float = true, all_int = true;
    // No path can exceed the sum of absolute values, so bounding that sum by half the int64 range
    // rules out overflow and keeps real totals away from the minimum, which marks "no value". Two
    // edges of 3e18 add up to 6e18, above the bound of about 4.6e18, and go to the object sweep.
    std::int64_t abs_sum = 0;
    for (const auto& v : values) {
        PyObject* p = v.ptr();
        if (!PyFloat_Check(p)) all_float = false;
        if (all_int) {
            if (!PyLong_Check(p)) {
                all_int = false;
            } else {
                int overflow = 0;
                long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
                if (overflow || x == std::numeric_limits<long long>::min() ||
                    __builtin_add_overflow(abs_sum, x < 0 ? -x : x, &abs_sum) ||
                    abs_sum > (std::numeric_limits<std::int64_t>::max() >> 1))
                    all_int = false;
            }
        }
        // Mixed values clear both flags: in 1 and 2.5, the first is no float and the second no
        // integer, so Python arithmetic is used.
        if (!all_float && !all_int) break;
    }
    csr_ = core::DagCsr::build(static_cast<int>(nodes_.size()), from_, to_);
    // Must come before the branches below, as the object branch moves `values` away.
    check_values(values, all_float);
    check_acyclic();
    if (!values.empty() && all_float) {
        w_double_.reserve(values.size());
        for (const auto& v : values) w_double_.push_back(PyFloat_AS_DOUBLE(v.ptr()));
        sweep_ = std::make_unique<DoubleSweep>(csr_, w_double_, core::DoubleOps{});
    } else if (!values.empty() && all_int) {
        w_int_.reserve(values.size());
        for (const auto& v : values) w_int_.push_back(PyLong_AsLongLong(v.ptr()));
        sweep_ = std::make_unique<IntSweep>(csr_, w_int_, core::IntOps{});
    } else {
        // An empty graph also lands here, since both native branches require at least one value.
        w_object_ = std::move(values);
        sweep_ = std::make_unique<ObjectSweep>(csr_, w_object_, ObjectOps{neg_inf_float()});
    }

    const bool finished = calc_lp();
    done = py::bool_(finished);
    // After a timeout the two result attributes stay unset, and reading them raises
    // AttributeError.
    if (finished) choose_result();
}

// A value that is not a number would make every comparison false and the
// chosen path an accident of the edge order.
void Daglp::check_values(const std::vector<py::object>& values, bool all_float) const {
    for (std::size_t e = 0; e < values.size(); ++e) {
        PyObject* p = values[e].ptr();
        bool nan;
        if (all_float || PyFloat_Check(p)) {
            nan = PyFloat_Check(p) && std::isnan(PyFloat_AS_DOUBLE(p));
        } else if (PyLong_Check(p)) {
            nan = false;
        } else {
            const int same = PyObject_RichCompareBool(p, p, Py_EQ);
            if (same < 0) throw py::error_already_set();
            // PyObject_RichCompareBool calls an object equal to itself; ask the value.
            auto unequal = py::reinterpret_steal<py::object>(PyObject_RichCompare(p, p, Py_NE));
            if (!unequal) throw py::error_already_set();
            const int t = PyObject_IsTrue(unequal.ptr());
            if (t < 0) throw py::error_already_set();
            // NaN is the value unequal to itself, which also catches a Decimal NaN without knowing
            // its type.
            nan = t == 1;
        }
        if (nan)
            throw py::value_error("graph: the edge (" + py::repr(nodes_[from_[e]]).cast<std::string>() + ", " +
                                  py::repr(nodes_[to_[e]]).cast<std::string>() + ") has the value " +
                                  py::repr(values[e]).cast<std::string>() + ", which is not a number");
    }
}

// Nodes on a cycle never become ready, so the sweep would end "done" with an
// empty or partial answer; a cycle is refused before solving.
void Daglp::check_acyclic() const {
    // Works on a copy, because the counts are used up while the adjacency must keep its own for
    // the sweep.
    std::vector<int> remaining = csr_.in_degree;
    std::vector<int> ready;
    for (int v = 0; v < csr_.node_count; ++v)
        if (remaining[v] == 0) ready.push_back(v);
    int taken = 0;
    while (!ready.empty()) {
        const int u = ready.back();
        ready.pop_back();
        ++taken;
        // Taking a node releases its outgoing edges. With a→b, b→c and c→b, taking a lowers b from
        // 2 to 1 and nothing else becomes ready: one of three nodes is taken, and b, the lowest id
        // left, is named in the error.
        for (int k = csr_.offset[u]; k < csr_.offset[u + 1]; ++k)
            if (--remaining[csr_.target[k]] == 0) ready.push_back(csr_.target[k]);
    }
    if (taken == csr_.node_count) return;
    for (int v = 0; v < csr_.node_count; ++v)
        if (remaining[v] > 0)
            throw py::value_error("graph has a cycle: node " + py::repr(nodes_[v]).cast<std::string>() +
                                  " lies on or behind one, so no longest path exists");
}

// Runs the relaxation and returns whether it finished within `sec`. Setting `done` and choosing
// the path belong to the constructor, so a later `calcLP` call from Python reports its outcome
// only by its return value.
bool Daglp::calc_lp() {
    // Nothing to check the limit against when no node is ever taken.
    double limit = std::numeric_limits<double>::infinity();
    if (!csr_.sources.empty()) {
        limit = PyFloat_AsDouble(sec.ptr());
        // -1.0 is both a legal number and the failure code, so the error indicator has to be asked
        // as well.
        if (limit == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (std::isnan(limit)) throw py::value_error("sec must be a number of seconds, got nan");
    }
    // These two views describe sweep state and are dropped before the run, so even an interrupted
    // one leaves no stale copy. The other views depend on the edges alone and stay.
    to_view = py::object();
    pv_view = py::object();
    bool finished = false;
    try {
        std::visit(
            [&](auto& sweep) {
                using T = std::decay_t<decltype(sweep)>;
                if constexpr (std::is_same_v<T, std::unique_ptr<DoubleSweep>> ||
                              std::is_same_v<T, std::unique_ptr<IntSweep>>) {
                    finished = run_sweep(*sweep, limit, true);
                } else if constexpr (std::is_same_v<T, std::unique_ptr<ObjectSweep>>) {
                    // Object arithmetic calls into Python, so this sweep keeps the GIL throughout.
                    finished = run_sweep(*sweep, limit, false);
                }
            },
            sweep_);
    } catch (const std::runtime_error& e) {
        // An interrupt leaves its Python exception pending, and that one is raised; any other
        // runtime_error passes through unchanged.
        if (PyErr_Occurred()) throw py::error_already_set();
        throw;
    }
    return finished;
}

py::object Daglp::value_object(int node) const {
    return std::visit(
        [&](const auto& sweep) -> py::object {
            using T = std::decay_t<decltype(sweep)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<DoubleSweep>>) {
                return py::float_(sweep->values()[node]);
            } else if constexpr (std::is_same_v<T, std::unique_ptr<IntSweep>>) {
                const std::int64_t v = sweep->values()[node];
                // The smallest int64 marks a node without a value. The bound on the absolute sum
                // in the constructor keeps a real total from equalling it.
                if (v == std::numeric_limits<std::int64_t>::min()) return neg_inf_float();
                return py::int_(v);
            } else if constexpr (std::is_same_v<T, std::unique_ptr<ObjectSweep>>) {
                return sweep->values()[node];
            } else {
                return neg_inf_float();
            }
        },
        sweep_);
}

// Turns the sweep's ids into a new list of the node objects first seen in the graph; each call
// builds its own list.
py::list Daglp::path_object(int node) const {
    std::vector<int> ids;
    std::visit(
        [&](const auto& sweep) {
            using T = std::decay_t<decltype(sweep)>;
            if constexpr (!std::is_same_v<T, std::monostate>) ids = sweep->path_to(node);
        },
        sweep_);
    py::list path(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) path[i] = nodes_[ids[i]];
    return path;
}

// Runs after a finished sweep. A negative sink id means there is nothing to choose, which gives an
// empty path and minus infinity.
void Daglp::choose_result() {
    int best = -1;
    std::visit(
        [&](const auto& sweep) {
            using T = std::decay_t<decltype(sweep)>;
            if constexpr (!std::is_same_v<T, std::monostate>) best = sweep->best_sink();
        },
        sweep_);
    chosen_ = best;
    if (best < 0) {
        max_full_path = py::list();
        max_full_value = neg_inf_float();
        return;
    }
    // The same list object is kept aside for node_pv, so it is still found if a user assigns
    // something else to `max_full_path`.
    chosen_path_ = path_object(best);
    max_full_path = chosen_path_;
    max_full_value = value_object(best);
}

// The set is built once and handed out itself, not as a copy, so changes a caller makes to it
// remain visible in later reads.
py::object Daglp::starts() {
    if (!starts_view) {
        py::set s;
        for (int v : csr_.sources) s.add(nodes_[v]);
        starts_view = s;
    }
    return starts_view;
}

py::object Daglp::ends() {
    if (!ends_view) {
        py::set s;
        for (int v = 0; v < csr_.node_count; ++v)
            if (csr_.sinks_flag[v]) s.add(nodes_[v]);
        ends_view = s;
    }
    return ends_view;
}

// Maps each node with outgoing edges to the set of its successors; sinks have no key. Edges (a, b)
// and (a, c) give {a: {b, c}}.
py::object Daglp::from_nodes() {
    if (!from_view) {
        std::vector<py::set> sets(csr_.node_count);
        std::vector<char> made(csr_.node_count, 0);
        py::dict d;
        for (std::size_t e = 0; e < from_.size(); ++e) {
            const int a = from_[e];
            if (!made[a]) {
                made[a] = 1;
                sets[a] = py::set();
                // The dictionary and the vector share one set, so successors added later through
                // the vector appear in the view.
                d[nodes_[a]] = sets[a];
            }
            sets[a].add(nodes_[to_[e]]);
        }
        from_view = d;
    }
    return from_view;
}

// Maps each node with incoming edges to the predecessors not yet expanded. If a run stops after
// expanding a, edges (a, c) and (b, c) give {c: {b}}; a node whose predecessors are all consumed
// keeps its key with an empty set.
py::object Daglp::to_nodes() {
    if (!to_view) {
        const std::vector<char>* expanded = nullptr;
        std::visit(
            [&](const auto& sweep) {
                using T = std::decay_t<decltype(sweep)>;
                if constexpr (!std::is_same_v<T, std::monostate>) expanded = &sweep->expanded();
            },
            sweep_);
        std::vector<py::set> sets(csr_.node_count);
        std::vector<char> made(csr_.node_count, 0);
        py::dict d;
        for (std::size_t e = 0; e < to_.size(); ++e) {
            const int b = to_[e];
            if (!made[b]) {
                made[b] = 1;
                sets[b] = py::set();
                d[nodes_[b]] = sets[b];
            }
            // Expanded predecessors have been consumed by the sweep.
            if (!(expanded && (*expanded)[from_[e]])) sets[b].add(nodes_[from_[e]]);
        }
        to_view = d;
    }
    return to_view;
}

// Lists path and value for the nodes the sweep entered, in entry order. Each path is rebuilt in
// full, so a chain of 1000 nodes yields about 500,000 list items; building on first read spares
// callers who never ask.
py::object Daglp::node_pv() {
    if (!pv_view) {
        const std::vector<int>* order = nullptr;
        std::visit(
            [&](const auto& sweep) {
                using T = std::decay_t<decltype(sweep)>;
                if constexpr (!std::is_same_v<T, std::monostate>) order = &sweep->entry_order();
            },
            sweep_);
        py::dict d;
        if (order) {
            for (int v : *order) {
                // The chosen sink's entry holds the very list given as max_full_path.
                py::list path = (v == chosen_ && chosen_path_) ? py::reinterpret_borrow<py::list>(chosen_path_)
                                                               : path_object(v);
                d[nodes_[v]] = py::make_tuple(path, value_object(v));
            }
        }
        pv_view = d;
    }
    return pv_view;
}

void register_daglp(py::module_& m) {
    using namespace pybind11::literals;
    // Pairs a building getter with a setter that overwrites the cache. An assigned value, even
    // None, is returned from then on, except that calc_lp discards it for `to_nodes` and `nodePV`.
    auto view = [](py::object Daglp::*field, py::object (Daglp::*make)()) {
        return std::make_pair(
            py::cpp_function([make](Daglp& self) { return (self.*make)(); }),
            py::cpp_function([field](Daglp& self, py::object v) { self.*field = std::move(v); }));
    };
    auto result_attr = [](py::object Daglp::*field, const char* name) {
        return std::make_pair(
            py::cpp_function([field, name](Daglp& self) -> py::object {
                // A null handle means the result was never set, and is reported as Python reports
                // a missing attribute, so `hasattr` answers False.
                if (!(self.*field)) throw py::attribute_error(std::string("'DAGLP' object has no attribute '") + name + "'");
                return self.*field;
            }),
            py::cpp_function([field](Daglp& self, py::object v) { self.*field = std::move(v); }));
    };

    py::class_<Daglp> cls(m, "DAGLP", py::dynamic_attr(),
                          "Highest-valued source-to-sink path of a directed acyclic graph.\n\n"
                          "DAGLP(graph, sec=60) solves at construction: `graph` maps (from, to) pairs to edge\n"
                          "values; the result is `done`, and when true `max_full_path` and `max_full_value`.");
    // Assigning `graph` later does not rebuild the nodes or the sweep, whereas `sec` is read
    // afresh by each `calcLP` call on a graph that has sources.
    cls.def(py::init<py::object, py::object>(), "graph"_a, "sec"_a = 60)
        .def("calcLP", &Daglp::calc_lp, "Run the relaxation; False when the time limit was exceeded.")
        .def_readwrite("graph", &Daglp::graph)
        .def_readwrite("sec", &Daglp::sec)
        .def_readwrite("done", &Daglp::done);

    for (auto [name, field, make] : {std::tuple{"starts", &Daglp::starts_view, &Daglp::starts},
                                     std::tuple{"ends", &Daglp::ends_view, &Daglp::ends},
                                     std::tuple{"from_nodes", &Daglp::from_view, &Daglp::from_nodes},
                                     std::tuple{"to_nodes", &Daglp::to_view, &Daglp::to_nodes},
                                     std::tuple{"nodePV", &Daglp::pv_view, &Daglp::node_pv}}) {
        auto [get, set] = view(field, make);
        cls.def_property(name, get, set);
    }
    for (auto [name, field] : {std::pair{"max_full_path", &Daglp::max_full_path},
                               std::pair{"max_full_value", &Daglp::max_full_value}}) {
        auto [get, set] = result_attr(field, name);
        cls.def_property(name, get, set);
    }
}

}  // namespace velka::ordane
