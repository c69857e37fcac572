#include "AsmrepPyJson.h"

namespace py = pybind11;

namespace
{

py::str Decoded(const std::string& text, const char* errors)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), errors);
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

} // namespace

py::str AsmrepPyText(const std::string& text)
{
    return Decoded(text, "replace");
}

py::str AsmrepPyPath(const std::string& path)
{
    return Decoded(path, "surrogateescape");
}

py::object AsmrepPyFromJson(const AsmrepJson& json)
{
    switch (json.type()) {
    case AsmrepJson::value_t::null: return py::none();
    case AsmrepJson::value_t::boolean: return py::bool_(json.get<bool>());
    case AsmrepJson::value_t::number_integer: return py::int_(json.get<std::int64_t>());
    case AsmrepJson::value_t::number_unsigned: return py::int_(json.get<std::uint64_t>());
    case AsmrepJson::value_t::number_float: return py::float_(json.get<double>());
    case AsmrepJson::value_t::string: return AsmrepPyText(json.get_ref<const std::string&>());
    case AsmrepJson::value_t::array: {
        py::list list(json.size());
        std::size_t i = 0;
        for (const AsmrepJson& item : json) {
            list[i++] = AsmrepPyFromJson(item);
        }
        return std::move(list);
    }
    case AsmrepJson::value_t::object: {
        py::dict dict;
        for (auto item = json.begin(); item != json.end(); ++item) {
            dict[AsmrepPyText(item.key())] = AsmrepPyFromJson(item.value());
        }
        return std::move(dict);
    }
    default: return py::none();
    }
}
