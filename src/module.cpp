// The module's face to Python: the module definition, its method table, the
// initialisation function and `encode`, the one function it offers.
//
// On CPython with its lock, built against the limited API of 3.11
// (Py_LIMITED_API comes from the build), so one binary serves 3.11 and every
// later CPython. Where the interpreter has no stable ABI, against its own
// API, one binary for that interpreter alone: PyPy, and free-threaded
// CPython (Py_GIL_DISABLED) before 3.15, where the code under
// Py_GIL_DISABLED below makes it safe to run without the lock.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "lz77.h"

static_assert(sizeof(Py_ssize_t) == sizeof(lz77_size),
              "the core counts bytes in the interpreter's own size type");

namespace {

#ifdef Py_GIL_DISABLED
// True when the view of `argument` must be taken and released inside its
// critical section: for every type but bytes itself.
//
// Without the lock, two threads that take or release views of one object at
// once race on its count of exports, which free-threaded 3.13's bytearray and
// memoryview update without atomics: a lost update leaves a bytearray
// exported for ever, or frees one with views outstanding. An exact bytes
// object has no such count: it is immutable, and its buffer call only fills
// the view and takes a reference (an atomic count of its own), so it needs no
// section, and threads that share one do not queue on its lock. A subclass
// of bytes may export its buffer otherwise, and keeps the section.
bool lz77_view_needs_section(PyObject* argument) {
  return !PyBytes_CheckExact(argument);
}

// The longest exact bytes argument that encode compresses from a copy on
// its own stack (lz77_compress_input).
constexpr lz77_size lz77_copy_limit = 4096;
#endif

// True when encode compresses a copy of the view's bytes rather than the
// bytes themselves: for an exact bytes argument of at most lz77_copy_limit
// bytes.
//
// A bytes object keeps its data right after its header, so the first bytes
// of the data share a cache line with the header's shared reference count.
// Threads that share the object write that count as they pass it (the
// caller's references, the argument tuple's, the view's), and every write
// takes the line from the cores that read it: the search reads the first
// bytes again and again, as candidates for every position within the
// window's reach of them. A copy is read from a line of this thread's own.
// A longer input spends a smaller part of its call within reach of its
// first bytes. Other types keep their data apart from their header. With
// the lock, threads do not run encode at once, and nothing is copied.
bool lz77_compress_from_copy([[maybe_unused]] PyObject* args, [[maybe_unused]] lz77_size length) {
#ifdef Py_GIL_DISABLED
  return length <= lz77_copy_limit && PyBytes_CheckExact(PyTuple_GET_ITEM(args, 0));
#else
  return false;
#endif
}

// Takes the view of encode's argument: parses `args` ("s*:encode") into
// `view`. Returns false with the exception set when the parse fails.
//
// On a free-threaded build the view of any argument but an exact bytes
// object is taken, and released (lz77_release_view), inside the exporter's
// critical section (lz77_view_needs_section says why), which serialises the
// updates of its count of exports between calls of encode (not against other
// code that takes views of the object outside one). Only the two buffer
// calls sit in a section: compression runs with the thread detached, which
// would suspend a section held across it anyway, and while it runs the
// view's export keeps the bytes in place.
bool lz77_take_view(PyObject* args, Py_buffer* view) {
#ifdef Py_GIL_DISABLED
  // Any other count of arguments fails in the parser, which says so.
  if (PyTuple_GET_SIZE(args) == 1 && lz77_view_needs_section(PyTuple_GET_ITEM(args, 0))) {
    int parsed = 0;
    Py_BEGIN_CRITICAL_SECTION(PyTuple_GET_ITEM(args, 0));
    parsed = PyArg_ParseTuple(args, "s*:encode", view);
    Py_END_CRITICAL_SECTION();
    return parsed != 0;
  }
#endif
  // ":encode" names the function in the parser's messages, as in
  // "encode() takes exactly 1 argument (0 given)".
  return PyArg_ParseTuple(args, "s*:encode", view) != 0;
}

// Releases a view that lz77_take_view took from the one item of `args`,
// with the lock held, in the section where lz77_take_view took it in one.
// The tuple keeps the exporter alive past the release.
void lz77_release_view(PyObject* args, Py_buffer* view) {
#ifdef Py_GIL_DISABLED
  PyObject* argument = PyTuple_GET_ITEM(args, 0);
  if (lz77_view_needs_section(argument)) {
    Py_BEGIN_CRITICAL_SECTION(argument);
    PyBuffer_Release(view);
    Py_END_CRITICAL_SECTION();
    return;
  }
#else
  static_cast<void>(args);
#endif
  PyBuffer_Release(view);
}

// Compresses input[0 .. length) into `output` (empty), from a copy on the
// stack when `from_copy` (then length <= lz77_copy_limit, and the copy reads
// input[0 .. length) once). Returns lz77_compress's result. Runs with the
// thread detached: touches no Python object.
bool lz77_compress_input(const std::uint8_t* input, lz77_size length,
                         [[maybe_unused]] bool from_copy, lz77_output* output) {
  if (length == 0) {
    return true;
  }
#ifdef Py_GIL_DISABLED
  if (from_copy) {
    std::array<std::uint8_t, lz77_copy_limit> copy;
    std::memcpy(copy.data(), input, static_cast<std::size_t>(length));
    return lz77_compress(copy.data(), length, output);
  }
#endif
  return lz77_compress(input, length, output);
}

// encode(data, /) -> bytes. `data` is a str, compressed as its UTF-8 form,
// or any object with a contiguous buffer, compressed as its raw bytes.
//
// The interpreter lock is released for the whole compression. In that span
// the call reads only the view's bytes, which the view keeps in place, and
// writes only its own output record; it touches no Python object. The view
// is released only after the lock is back, and the output storage is freed
// on every way out.
PyObject* lz77_encode(PyObject* /*module*/, PyObject* args) {
  Py_buffer view;
  if (!lz77_take_view(args, &view)) {
    return nullptr;
  }
  if (view.buf == nullptr) {
    lz77_release_view(args, &view);
    PyErr_SetString(PyExc_BufferError, "the argument's buffer has no data pointer");
    return nullptr;
  }
  // A length below zero is a broken exporter's; compressing nothing would
  // report that failure as the empty stream of an empty input.
  if (view.len < 0) {
    lz77_release_view(args, &view);
    PyErr_SetString(PyExc_BufferError, "the argument's buffer reports a negative length");
    return nullptr;
  }

  lz77_output output{nullptr, 0, 0};
  const auto* input = static_cast<const std::uint8_t*>(view.buf);
  const lz77_size length = view.len;
  const bool from_copy = lz77_compress_from_copy(args, length);
  PyThreadState* thread_state = PyEval_SaveThread();
  const bool complete = lz77_compress_input(input, length, from_copy, &output);
  PyEval_RestoreThread(thread_state);
  lz77_release_view(args, &view);

  PyObject* result = nullptr;
  if (!complete) {
    PyErr_NoMemory();
  } else {
    // "y#" turns a null pointer into None, so an empty stream is handed over
    // as an empty string to give an empty bytes object.
    const char* stream = output.storage != nullptr ? reinterpret_cast<const char*>(output.storage) : "";
    result = Py_BuildValue("y#", stream, static_cast<Py_ssize_t>(output.count));
  }
  std::free(output.storage);
  return result;
}

// The docstring opens with a signature block, the head line, "--" and a
// blank line, which the interpreter strips from __doc__ and reads as
// __text_signature__: inspect.signature(encode) then gives (data, /), and
// __doc__ stays "VIZ compression algorithm".
constinit PyMethodDef qel_lz77_methods[] = {
    {"encode", lz77_encode, METH_VARARGS,
     "encode($module, data, /)\n"
     "--\n"
     "\n"
     "VIZ compression algorithm"},
    {nullptr, nullptr, 0, nullptr},
};

// Not const: the interpreter writes into its head on import.
constinit PyModuleDef qel_lz77_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "qel_lz77",
    .m_doc = nullptr,
    .m_size = -1,
    .m_methods = qel_lz77_methods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_qel_lz77() {
  PyObject* module = PyModule_Create2(&qel_lz77_module, PYTHON_API_VERSION);
#ifdef Py_GIL_DISABLED
  // Without this, a free-threaded interpreter turns the lock back on for the
  // whole process when it loads the module. encode keeps no state and, with
  // the thread detached, touches no Python object.
  if (module != nullptr && PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
#endif
  return module;
}
