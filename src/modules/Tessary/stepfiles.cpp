// What every step shares: the gate that decides skip, reload or run from the
// bounds of the last `start`, the step files and the one way to fill a workbook. The files are written and
// read by velka._files, which writes whole files (temporary name, rename) and
// checks the layout of what it reads. A step file is read at its path in the
// work space; a symbolic link placed there is followed, wherever it points.
#include <string>
#include <utility>
#include <vector>

#include "Tessary/tessary.hpp"

#include "host/catalogue.hpp"

namespace velka::tessary {

py::object bound(const char* name) { return py::module_::import("velka.Tessary").attr(name); }

Branch gate(py::handle self, int step, const char* reload_key, const char* run_key) {
    // Numeric comparisons: start(load_step=k) leaves both bounds at k + 0.5.
    const py::int_ n(step);
    if (py::object(self.attr("end_step")) < n) return Branch::skip;
    if (py::object(self.attr("start_step")) > n) {
        host::print_text(host::glosso_format(reload_key, n));
        return Branch::reload;
    }
    host::print_text(host::glosso_format(run_key, n));
    return Branch::run;
}

py::str step_path(py::handle self, int step, const char* suffix) {
    return bound("step_file_path")(self.attr("work_space"), step, suffix);
}

// Through the work space's record (velka._record), which notes what each file holds.
void save_step(py::handle self, int step, const char* suffix, const py::object& value) {
    bound("save_step_file")(self, step, suffix, value);
}

py::object load_step(py::handle self, int step, const char* suffix) {
    return bound("read_step_file")(self, step, suffix);
}

void recorded_call(py::handle self, const char* kind, const py::object& uses, bool only_dat,
                   const std::function<void()>& body) {
    bound("begin_call")(self, kind, uses, only_dat);
    try {
        body();
    } catch (...) {
        // The failure is what the caller sees; a record left pending is the safe side.
        try {
            bound("abandon_call")(self);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    bound("end_call")(self);
}

void call_replaces(py::handle self, const std::vector<std::pair<int, const char*>>& files) {
    py::list names;
    for (const auto& [step, suffix] : files) names.append(py::str(std::to_string(step) + suffix));
    bound("call_replaces")(self, names);
}

void require_saved(py::handle self, const char* result, int step, const char* suffix, const char* key) {
    if (held(self, result) || step_file_exists(self, step, suffix)) return;
    if (key != nullptr) host::print_text(host::glosso_text(key));
    bound("require_step_file")(self.attr("work_space"), step, suffix);
}

bool step_file_exists(py::handle self, int step, const char* suffix) {
    return bound("os").attr("path").attr("exists")(step_path(self, step, suffix)).cast<bool>();
}

void load_pair(py::handle self, int step, const char* suffix, const char* first, const char* second) {
    py::tuple saved = load_step(self, step, suffix);
    self.attr(first) = saved[0];
    self.attr(second) = saved[1];
}

void load_unheld(py::handle self, const std::vector<SavedResult>& results) {
    std::vector<std::pair<const SavedResult*, py::object>> read;
    for (const SavedResult& result : results)
        if (!held(self, result.attrs.front()) && step_file_exists(self, result.step, result.suffix))
            read.emplace_back(&result, load_step(self, result.step, result.suffix));
    for (const auto& [result, value] : read) {
        if (result->attrs.size() == 1) {
            py::setattr(self, result->attrs.front(), value);
            continue;
        }
        for (std::size_t k = 0; k < result->attrs.size(); ++k) py::setattr(self, result->attrs[k], value[py::int_(k)]);
    }
}

bool held(py::handle self, const char* name) { return self.attr("__dict__").contains(name); }

void fill_workbook(const py::object& path, const std::function<void(const py::object&)>& fill) {
    py::object book = bound("open_workbook")(path);
    py::object writer = book.attr("__enter__")();
    try {
        fill(writer);
    } catch (py::error_already_set& err) {
        // An error raised by a C API call (a failed lookup) has no traceback yet.
        py::object trace = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::none();
        book.attr("__exit__")(err.type(), err.value(), trace);
        throw;
    } catch (...) {
        // Our own C++ errors: drop the half-written workbook all the same.
        py::object stand_in = py::module_::import("builtins").attr("RuntimeError")("workbook not completed");
        try {
            book.attr("__exit__")(py::type::of(stand_in), stand_in, py::none());
        } catch (py::error_already_set&) {
        }
        throw;
    }
    book.attr("__exit__")(py::none(), py::none(), py::none());
}

bool single_process(py::handle self) { return py::object(self.attr("no_cores")).equal(py::int_(1)); }

bool has_entries(const py::handle& value) { return !value.is_none() && py::len(value) > 0; }

}  // namespace velka::tessary
