// Category bins: numeric labels over the codes turned back into category bins,
// and the category bin that holds a value.
//
// A bins list is parsed once into a map from member text to its first place,
// so placing a value costs one text and one lookup, not a walk over the list.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Category/category.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/value_text.hpp"

#include "host/pyutil.hpp"

namespace velka::category {

using host::type_name;

namespace {

using namespace pybind11::literals;

std::string utf8_of(const py::handle& text) { return host::utf8_text(text, "a category bin text"); }

// A byte that may begin or end a run the interpreter's str.strip() removes.
bool maybe_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c >= 0x80; }

// str.strip() of a UTF-8 text; the interpreter is asked only when an end looks like a blank.
std::string strip_text(std::string text) {
    if (text.empty() || (!maybe_space(text.front()) && !maybe_space(text.back()))) return text;
    return utf8_of(py::str(text).attr("strip")());
}

py::str strip_str(const py::handle& text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (n > 0 && (Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text.ptr(), 0)) ||
                  Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text.ptr(), n - 1))))
        return text.attr("strip")();
    return py::reinterpret_borrow<py::str>(text);
}

// label[1:-1]: the text between the first and the last character.
std::string inner_text(const py::str& label) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(label.ptr());
    if (n < 2) return {};
    auto inner = py::reinterpret_steal<py::object>(PyUnicode_Substring(label.ptr(), 1, n - 1));
    if (!inner) throw py::error_already_set();
    return utf8_of(inner);
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

PyObject* pandas_na() {
    // Held for the life of the process, like the module that owns it.
    static PyObject* na = py::object(py::module_::import("pandas").attr("NA")).release().ptr();
    return na;
}

// None, a value unequal to itself (nan, NaT) or pandas' NA. The text "None"
// is a category like any other.
bool missing_like(const py::handle& x) {
    PyObject* p = x.ptr();
    if (p == Py_None) return true;
    if (PyUnicode_Check(p)) return false;
    if (PyFloat_Check(p)) return std::isnan(PyFloat_AS_DOUBLE(p));
    if (PyLong_Check(p)) return false;
    if (p == pandas_na()) return true;
    // Not PyObject_RichCompareBool: it answers "equal" for an object compared with itself.
    auto unequal = py::reinterpret_steal<py::object>(PyObject_RichCompare(p, p, Py_NE));
    if (!unequal) throw py::error_already_set();
    const int t = PyObject_IsTrue(unequal.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

// The text of a value as the bins compare it: its own text first, then, for
// labels written before members were quoted, without surrounding blanks.
std::string value_key(const py::handle& x) {
    if (PyFloat_Check(x.ptr())) return host::value_text(x);
    auto text = py::reinterpret_steal<py::object>(PyObject_Str(x.ptr()));
    if (!text) throw py::error_already_set();
    return utf8_of(text);
}

// A member is written as its plain text when that reads back as itself, and
// quoted ("...", with \ and \" escaped) when it holds a comma, an angle
// bracket or a quote, has surrounding blanks, is empty, or is the text None,
// which stands for the missing value. Ordinary categories keep their labels.
std::string member_text(const std::string& text) {
    const bool plain = !text.empty() && text != "None" && text.find_first_of(",<>\"") == std::string::npos &&
                       strip_text(text) == text;
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

struct Member {
    std::string text;
    bool quoted;
};

// The members between the brackets: quoted ones decoded, plain ones as they
// stand. A quote that does not close a whole member is plain text.
std::vector<Member> split_members(const std::string& inner) {
    std::vector<Member> members;
    std::size_t i = 0;
    for (;;) {
        if (i < inner.size() && inner[i] == '"') {
            std::string decoded;
            std::size_t j = i + 1;
            bool closed = false;
            for (; j < inner.size(); ++j) {
                if (inner[j] == '\\' && j + 1 < inner.size()) {
                    decoded += inner[++j];
                } else if (inner[j] == '"') {
                    closed = true;
                    break;
                } else {
                    decoded += inner[j];
                }
            }
            if (closed && (j + 1 == inner.size() || inner[j + 1] == ',')) {
                members.push_back({std::move(decoded), true});
                if (j + 1 == inner.size()) return members;
                i = j + 2;
                continue;
            }
        }
        const std::size_t comma = inner.find(',', i);
        members.push_back({inner.substr(i, comma == std::string::npos ? std::string::npos : comma - i), false});
        if (comma == std::string::npos) return members;
        i = comma + 1;
    }
}

py::object category_bins_note(const py::handle& x, const py::handle& cate_bins, const py::handle& wild) {
    return host::glosso_format("1153", py::make_tuple(x, py::str(cate_bins), wild));
}

// ---------------------------------------------------------------------------
// Numeric labels back to category bins

struct CodedCategory {
    std::string text;
    double code;  // nan: no code, covered by nothing
};

double code_of(const py::handle& category, const py::handle& code) {
    if (code.is_none() || code.ptr() == pandas_na()) return NAN;
    const double value = PyFloat_AsDouble(code.ptr());
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error("the encoder's code of category " + py::repr(category).cast<std::string>() +
                             " is not a number: " + py::repr(code).cast<std::string>());
    }
    return value;
}

std::vector<CodedCategory> read_encoder(const py::object& encoder) {
    if (!py::hasattr(encoder, "items"))
        throw py::type_error("encoder must be the category -> code series made by cate_to_num, got " +
                             type_name(encoder));
    std::vector<CodedCategory> coded;
    for (py::handle item : encoder.attr("items")()) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        coded.push_back({host::value_text(pair[0]), code_of(pair[0], pair[1])});
    }
    return coded;
}

std::size_t first_char_length(const std::string& s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return std::min(n, s.size());
}

std::size_t last_char_start(const std::string& s) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

double read_bound(const std::string& label, const std::string& bound) {
    py::str text(bound);
    auto number = py::reinterpret_steal<py::object>(PyFloat_FromString(text.ptr()));
    if (!number) {
        PyErr_Clear();
        throw py::value_error("interval label '" + label + "': bound '" + bound + "' is not a number");
    }
    const double value = PyFloat_AS_DOUBLE(number.ptr());
    if (std::isnan(value)) throw py::value_error("interval label '" + label + "': bound '" + bound + "' is not a number");
    return value;
}

// The codes an interval covers: a whole number of steps from its first bound
// (after the open/closed adjustment) and before its second. Testing each code
// of the encoder, rather than stepping from one bound to the other, keeps wide
// and infinite bounds cheap.
struct Interval {
    double first;
    double end;
    double step;

    bool covers(double code) const {
        if (!std::isfinite(code)) return false;
        const bool inside = step > 0 ? (first <= code && code < end) : (code <= first && end < code);
        if (!inside) return false;
        if (!std::isfinite(first)) return true;  // an infinite first bound sets no grid of steps
        const double steps = (code - first) * step;
        return steps == std::floor(steps);
    }
};

Interval read_interval(const std::string& label) {
    const std::size_t comma = label.find(',');
    if (comma == std::string::npos)
        throw py::value_error("interval label '" + label + "' has no ',' between its bounds");
    const std::size_t opener = first_char_length(label);
    const std::size_t closer = last_char_start(label);
    const std::string first_text = comma >= opener ? label.substr(opener, comma - opener) : std::string();
    const std::string second_text = closer > comma ? label.substr(comma + 1, closer - comma - 1) : std::string();
    const double first = read_bound(label, first_text);
    const double second = read_bound(label, second_text);
    const double step = first > second ? -1.0 : 1.0;
    return {label[0] == '(' ? first + step : first, label[closer] == ']' ? second + step : second, step};
}

// Keeps the encoder unread until an interval needs it: special sets pass
// through without it.
class CategoryForm {
public:
    explicit CategoryForm(py::object encoder) : encoder_(std::move(encoder)) {}

    py::object operator()(const py::handle& numer_interval) {
        if (PyList_Check(numer_interval.ptr())) {
            if (Py_EnterRecursiveCall(" while converting nested bin lists")) throw py::error_already_set();
            struct Leave {
                ~Leave() { Py_LeaveRecursiveCall(); }
            } leave;
            py::list converted;
            for (py::handle member : py::reinterpret_borrow<py::list>(numer_interval)) converted.append((*this)(member));
            return converted;
        }
        if (!PyUnicode_Check(numer_interval.ptr()))
            throw py::type_error("a bin label must be a text such as '[1.0,4.0)' or a list of labels, got " +
                                 type_name(numer_interval) + " " + py::repr(numer_interval).cast<std::string>());
        py::str stripped = strip_str(numer_interval);
        const std::string label = utf8_of(stripped);
        if (label.empty()) throw py::value_error("a bin label must not be empty");
        if (label[0] == '{') return stripped;

        const Interval interval = read_interval(label);
        std::string joined;
        bool first = true;
        for (const CodedCategory& category : codes()) {
            if (!interval.covers(category.code)) continue;
            if (!first) joined += ',';
            joined += member_text(category.text);
            first = false;
        }
        return py::str("<" + joined + ">");
    }

private:
    const std::vector<CodedCategory>& codes() {
        if (!codes_) codes_ = read_encoder(encoder_);
        return *codes_;
    }

    py::object encoder_;
    std::optional<std::vector<CodedCategory>> codes_;
};

// ---------------------------------------------------------------------------
// The cache of parsed bins lists

struct Cache {
    static constexpr std::size_t size = 16;
    std::vector<std::shared_ptr<const CategoryBins>> entries;
    std::size_t next = 0;
};

Cache& cache() {
    // Never destroyed: its objects must not be released after the interpreter is gone.
    static Cache* the_cache = new Cache;
    return *the_cache;
}

}  // namespace

// ---------------------------------------------------------------------------
// CategoryBins

CategoryBins::CategoryBins(py::handle cate_bins) : source_(py::reinterpret_borrow<py::object>(cate_bins)) {
    if (PyUnicode_Check(cate_bins.ptr()) || PyBytes_Check(cate_bins.ptr()))
        throw py::type_error("cate_bins must be the list of bins of one variable, such as ['<a,b>', '{None}'], "
                             "got the text " + py::repr(cate_bins).cast<std::string>());
    auto items = py::reinterpret_steal<py::list>(PySequence_List(cate_bins.ptr()));
    if (!items) {
        PyErr_Clear();
        throw py::type_error("cate_bins must be the list of bins of one variable, got " + type_name(cate_bins));
    }
    const std::size_t count = py::len(items);
    elements_.reserve(count);
    members_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        py::object element = items[k];
        elements_.push_back(element);
        if (PyList_Check(element.ptr())) {  // only a list is a combine bin
            for (py::handle member : element) members_[k].push_back(py::reinterpret_borrow<py::object>(member));
            for (std::size_t j = 0; j < members_[k].size() && first_bad_ == nowhere; ++j) {
                const py::object& member = members_[k][j];
                if (PyUnicode_Check(member.ptr())) {
                    index_label(member, {k, j});
                } else {
                    first_bad_ = {k, j};
                    bad_message_ = "the combine bin " + py::repr(element).cast<std::string>() + " holds " +
                                   py::repr(member).cast<std::string>() + ", which is not a label text";
                }
            }
        } else if (first_bad_ != nowhere) {
            continue;  // the walk never gets past the first bad entry
        } else if (PyUnicode_Check(element.ptr())) {
            index_label(element, {k, 0});
        } else {
            first_bad_ = {k, 0};
            bad_message_ = "the category bins hold " + py::repr(element).cast<std::string>() + " (" +
                           type_name(element) + "), which is neither a label text such as '<a,b>' nor a list of labels";
        }
    }
}

void CategoryBins::index_label(const py::handle& label, Position at) {
    const py::str text = strip_str(label);
    const bool special_set = PyUnicode_GET_LENGTH(text.ptr()) > 0 && PyUnicode_READ_CHAR(text.ptr(), 0) == '{';
    if (special_set) {
        // A set names the missing value by the member None.
        for (const std::string& member : split_commas(inner_text(text))) {
            if (strip_text(member) == "None") {
                if (first_none_ == nowhere) first_none_ = at;
                continue;  // not the text None, which is a category
            }
            first_of_.try_emplace(member, at);
        }
        index_special_members(text, at);
        return;
    }
    for (Member& member : split_members(inner_text(text))) {
        // A plain None comes from labels written before the text None was
        // quoted; there it stood for the missing value too.
        if (!member.quoted && member.text == "None" && first_none_ == nowhere) first_none_ = at;
        first_of_.try_emplace(std::move(member.text), at);
    }
}

// A special value belongs to its set as everywhere else (Tool's reading of
// the set): the number -999.0 to "{-999}", the text X to "{'X'}", not only
// the value written as the member is. A set Tool cannot read keeps its
// members' texts alone.
void CategoryBins::index_special_members(const py::str& label, Position at) {
    py::object parsed;
    try {
        parsed = py::module_::import("velka.Tool").attr("parse_spec_set")(label);
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_ValueError)) throw;
        return;
    }
    for (py::handle number : parsed.attr("numbers")) {
        const double v = number.cast<double>();
        first_of_.try_emplace(host::value_text(number), at);
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18)
            first_of_.try_emplace(std::to_string(static_cast<long long>(v)), at);
    }
    for (py::handle text : parsed.attr("texts")) first_of_.try_emplace(utf8_of(text), at);
}

CategoryBins::Position CategoryBins::first_position(const std::string& member) const {
    const auto found = first_of_.find(member);
    return found == first_of_.end() ? nowhere : found->second;
}

py::object CategoryBins::bin_of(py::handle x, py::handle wild) const {
    Position found = nowhere;
    if (missing_like(x)) {
        found = first_none_;
    } else {
        const std::string key = value_key(x);
        found = first_position(key);
        if (found == nowhere) {
            const std::string stripped = strip_text(key);
            if (stripped != key) found = first_position(stripped);
        }
    }
    if (found < first_bad_) return elements_[found.first];
    if (first_bad_ != nowhere) throw py::type_error(bad_message_);
    if (PyUnicode_Check(wild.ptr())) {
        const Position held = first_position(utf8_of(wild));
        if (held != nowhere) return elements_[held.first];
    }
    return py::none();
}

bool CategoryBins::same_as(py::handle cate_bins) const {
    if (!source_.is(cate_bins)) return false;
    if (!PyList_Check(cate_bins.ptr()) && !PyTuple_Check(cate_bins.ptr())) return false;
    const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(cate_bins.ptr()));
    if (count != elements_.size()) return false;
    PyObject** items = PySequence_Fast_ITEMS(cate_bins.ptr());
    for (std::size_t k = 0; k < count; ++k) {
        if (items[k] != elements_[k].ptr()) return false;
        if (!PyList_Check(items[k])) continue;
        // A combine bin may have been changed in place.
        const auto size = static_cast<std::size_t>(PyList_GET_SIZE(items[k]));
        if (size != members_[k].size()) return false;
        for (std::size_t j = 0; j < size; ++j)
            if (PyList_GET_ITEM(items[k], static_cast<Py_ssize_t>(j)) != members_[k][j].ptr()) return false;
    }
    return true;
}

std::shared_ptr<const CategoryBins> category_bins(py::handle cate_bins) {
    if (!PyList_Check(cate_bins.ptr()) && !PyTuple_Check(cate_bins.ptr()))
        return std::make_shared<const CategoryBins>(cate_bins);
    Cache& c = cache();
    for (const auto& entry : c.entries)
        if (entry->same_as(cate_bins)) return entry;
    auto parsed = std::make_shared<const CategoryBins>(cate_bins);
    // The cache holds the objects it was parsed from, so a list it knows can
    // neither be freed nor have its place taken by another one.
    for (auto& entry : c.entries)
        if (entry->source().is(cate_bins)) return entry = parsed;  // the list changed: replace its parse
    if (c.entries.size() < Cache::size) {
        c.entries.push_back(parsed);
    } else {
        c.entries[c.next] = parsed;
        c.next = (c.next + 1) % Cache::size;
    }
    return parsed;
}

py::object cate_to_cate_bin(py::handle x, py::handle cate_bins, py::handle wild) {
    return host::with_note([&] { return category_bins(cate_bins)->bin_of(x, wild); },
                           [&] { return category_bins_note(x, cate_bins, wild); });
}

py::list cate_bins_of(py::handle values, py::handle cate_bins, py::handle wild) {
    if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()))
        throw py::type_error("values must be a column of values, got a text");
    py::object column = py::reinterpret_borrow<py::object>(values);
    if (py::hasattr(column, "ndim") && column.attr("ndim").cast<long>() != 1)
        throw py::type_error("values must be one column, got " + type_name(column) + " with ndim " +
                             py::str(column.attr("ndim")).cast<std::string>());
    // Plain interpreter values: a pandas column hands out the same texts this way, faster.
    if (py::hasattr(column, "tolist")) column = column.attr("tolist")();

    py::list bins;
    std::shared_ptr<const CategoryBins> parsed;
    std::size_t done = 0;
    for (py::handle x : column) {
        if (++done % 65536 == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        bins.append(host::with_note(
            [&] {
                if (!parsed) parsed = category_bins(cate_bins);
                return parsed->bin_of(x, wild);
            },
            [&] { return category_bins_note(x, cate_bins, wild); }));
    }
    return bins;
}

py::object num_interval_to_cate_bin(py::object encoder, py::object numer_interval) {
    return host::with_note([&] { return CategoryForm(encoder)(numer_interval); },
                           [&] {
                               return py::str("在做numInterval_to_cateBin时出现错误，numInterval为：" +
                                              host::display_text(numer_interval) + "，编码对照为：" +
                                              host::display_text(encoder));
                           });
}

void register_cate_bins(py::module_& m) {
    m.def("numInterval_to_cateBin", &num_interval_to_cate_bin, "encoder"_a, "numer_interval"_a,
          "The category form of a numeric bin label: '<c1,c2,...>' lists, in the encoder's order, the\n"
          "categories whose codes the interval covers. Special-value sets come back as they are (without\n"
          "surrounding blanks); a list is converted member by member into a new list.");
    m.def("cate_to_cateBin", &cate_to_cate_bin, "x"_a, "cate_bins"_a, "wild"_a = "**",
          "The element of cate_bins that holds x (a combine bin whole): a category bin lists x's text,\n"
          "a missing x goes to the first bin naming None. Failing that, the first bin listing the\n"
          "wildcard; failing that, None.");
    m.def("_cate_bins_of", &cate_bins_of, "values"_a, "cate_bins"_a, "wild"_a = "**",
          "cate_to_cateBin of every value of a column, as a list in the column's order, with the bins\n"
          "list parsed once.");
}

}  // namespace velka::category
