/*
 * Converts Python arguments of the batch entries into owned BatchSpecs. Injection configs are read
 * leniently: each key is optional, and a value of the wrong kind is dropped. The spec dicts of the
 * multi-batch entry are strict: all seven keys are required, and the first failing key is named in
 * an added note. copy_array_list turns a list of float arrays into ArrayParams for both paths. The
 * reference taken for each dict value or list item is released once it has been converted.
 */
#include "bindings/batch_args.hpp"

namespace velmora::bindings {
namespace {

namespace convert = frame::convert;

// Read one optional key; a value of the wrong kind counts as absent.
template <class T, class Fn>
void read_key(PyObject* dict, const char* key, T& field, Fn&& conv) {
  // A non-null result is a new reference, released at the end; a null result means the key is
  // absent.
  PyObject* value = frame::dict_get_ref(dict, key);
  if (value == nullptr) return;
  // Parsing into a temporary means a failed conversion leaves the field at its previous value.
  T parsed{};
  if (conv(value, parsed)) {
    field = std::move(parsed);
  } else {
    // The conversion error is cleared so that a bad value behaves like a missing key instead of
    // failing the call.
    PyErr_Clear();
  }
  Py_DECREF(value);
}

// A named choice read as its code; a name not declared reads as kUnknownName.
template <int32_t (*Code)(std::string_view)>
bool code_reader(PyObject* o, int32_t& out) {
  std::string name;
  if (!convert::to_string(o, name)) return false;
  // Any string is accepted; how an undeclared name maps is left to Code.
  out = Code(name);
  return true;
}

template <int32_t (*Code)(std::string_view)>
bool codes_reader(PyObject* o, std::vector<int32_t>& out) {
  std::vector<std::string> names;
  if (!convert::string_sequence(o, names)) return false;
  out.clear();
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(Code(name));
  return true;
}

PatternConfig parse_pattern_config(PyObject* dict) {
  PatternConfig c;
// Each entry of the generated list expands to a read_key call on the field of the same name, so
// keys missing from the dict keep PatternConfig's defaults.
#define VELMORA_PATTERN_KEY(type, name, init, reader) read_key(dict, #name, c.name, reader);
#include "batch/generated/pattern_config.inc"
#undef VELMORA_PATTERN_KEY
  return c;
}

bool copy_array_list(PyObject* list, ArrayParams& out) {
  // The size is read once; the loop also stops early if an item can no longer be fetched.
  Py_ssize_t n = PyList_GET_SIZE(list);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = frame::list_item_ref(list, i);
    if (item == nullptr) break;  // shrunk meanwhile by another thread
    std::vector<double> v;
    bool ok = convert::copy_f64_array(item, v);
    Py_DECREF(item);
    if (!ok) return false;
    out.push_back(std::move(v));
  }
  return true;
}

// Reads one spec dict of generate_multi_batch. Conversion errors keep their
// type; a missing key is a ValueError.
bool read_spec(PyObject* item, BatchSpec& spec) {
  if (!convert::check_dict(item)) return false;
  static const char* const kKeys[] = {"gen_type", "scalar_params", "array_params", "lengths",
                                      "gen_seeds", "pi_seeds", "pi_config"};
  // 7 is the length of kKeys, and each switch case matches the key at the same index; keys are
  // read in this order, so the first bad key is the one reported.
  for (int k = 0; k < 7; ++k) {
    PyObject* value = frame::dict_get_ref(item, kKeys[k]);
    if (value == nullptr) {
      PyErr_Format(PyExc_ValueError, "missing %s", kKeys[k]);
      return false;
    }
    bool ok = true;
    switch (k) {
      case 0: ok = convert::to_int32(value, spec.gen_type); break;
      case 1: ok = convert::copy_array<double>(value, spec.scalar_params); break;
      case 2: ok = convert::check_list(value) && copy_array_list(value, spec.array_params); break;
      case 3: ok = convert::copy_array<int32_t>(value, spec.lengths); break;
      case 4: ok = convert::copy_array<uint64_t>(value, spec.gen_seeds); break;
      case 5: ok = convert::copy_array<uint64_t>(value, spec.pi_seeds); break;
      case 6:
        ok = convert::check_dict(value);
        if (ok) spec.pattern = parse_pattern_config(value);
        break;
    }
    Py_DECREF(value);
    if (!ok) {
      frame::add_note(std::string("while processing '") + kKeys[k] + "'");
      return false;
    }
  }
  // pi_seeds are checked here, so a bad spec fails during argument parsing, before any pool
  // exists.
  Status s = check_pi_seeds(spec);
  if (!s) {
    frame::fail(s);
    return false;
  }
  return true;
}

}  // namespace

PatternConfig read_pattern_config(PyObject* dict) { return parse_pattern_config(dict); }

bool read_batch_args(frame::Args& a, BatchSpec& spec, uint64_t& n_workers) {
  PyObject* array_list = nullptr;
  PyObject* config = nullptr;
  // The reads follow the positional argument order; the first failure stops the parse with its
  // error set.
  if (!a.int32(spec.gen_type) || !a.array_copy(spec.scalar_params) || !a.list(array_list)) return false;
  if (!copy_array_list(array_list, spec.array_params)) {
    frame::add_note("while processing 'array_params'");
    return false;
  }
  if (!a.array_copy(spec.lengths) || !a.array_copy(spec.gen_seeds) || !a.array_copy(spec.pi_seeds) ||
      !a.dict(config) || !a.uint64(n_workers))
    return false;
  // The config is parsed only after every other argument has been read successfully.
  spec.pattern = parse_pattern_config(config);
  return true;
}

bool read_multi_batch_args(frame::Args& a, std::vector<BatchSpec>& specs, uint64_t& n_workers) {
  PyObject* list = nullptr;
  if (!a.list(list) || !a.uint64(n_workers)) return false;
  specs.clear();
  // Items are read until list_item_ref yields null, so the loop needs no size taken up front.
  for (Py_ssize_t i = 0;; ++i) {
    PyObject* item = frame::list_item_ref(list, i);
    if (item == nullptr) break;
    // The spec is added before it is read, so on failure `specs` keeps a partly filled last entry;
    // the false return tells the caller to discard it.
    specs.emplace_back();
    bool ok = read_spec(item, specs.back());
    Py_DECREF(item);
    if (!ok) return false;
  }
  return true;
}

}  // namespace velmora::bindings
