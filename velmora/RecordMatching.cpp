/*
 * Compares record fields the way the module matches records. Names are compared with only ASCII
 * letters folded, and values as IPv4 or IPv6 addresses when both parse as the same family, falling
 * back to Python equality. MapText builds upper-case and lower-case copies of texts.
 */
#include "velmora/RecordMatching.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace corvane::velmora {
namespace {

Py_UCS4 AsciiLower(Py_UCS4 c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
Py_UCS4 AsciiUpper(Py_UCS4 c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// `text` with every character mapped by `map`; anything but a text as it is.
Ref MapText(PyObject* text, Py_UCS4 (*map)(Py_UCS4)) {
    // Non-texts are handed back with a new reference, so callers always own the result.
    if (!PyUnicode_Check(text)) return Ref::Borrowed(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    std::vector<Py_UCS4> chars(static_cast<std::size_t>(length));
    bool changed = false;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        chars[static_cast<std::size_t>(i)] = map(c);
        changed = changed || chars[static_cast<std::size_t>(i)] != c;
    }
    // An unchanged exact str is reused; a str subclass is always rebuilt as a plain str.
    if (!changed && PyUnicode_CheckExact(text)) return Ref::Borrowed(text);
    return Ref(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), length));
}

// The 4 or 16 bytes of an IPv4 or IPv6 address text; empty for anything else.
std::string AddressBytes(PyObject* value, int family) {
    if (!PyUnicode_Check(value)) return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) {
        // For example, lone surrogates cannot be encoded as UTF-8.
        PyErr_Clear();  // a text that UTF-8 cannot hold is no address
        return {};
    }
    if (std::strlen(utf8) != static_cast<std::size_t>(size)) return {};
    unsigned char bytes[16];
    if (inet_pton(family, utf8, bytes) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), family == AF_INET ? 4 : 16);
}

}  // namespace

int SameName(PyObject* left, PyObject* right) {
    if (!PyUnicode_Check(left) || !PyUnicode_Check(right)) {
        return PyObject_RichCompareBool(left, right, Py_EQ);
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(left);
    // Lengths are counted in code points; only A-Z fold, so "É" and "é" differ.
    if (length != PyUnicode_GET_LENGTH(right)) return 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (AsciiLower(PyUnicode_READ_CHAR(left, i)) != AsciiLower(PyUnicode_READ_CHAR(right, i))) {
            return 0;
        }
    }
    return 1;
}

Ref CanonicalType(PyObject* type) { return MapText(type, AsciiUpper); }

Ref AsciiLowerText(PyObject* text) { return MapText(text, AsciiLower); }

int SameValue(PyObject* current, PyObject* wanted) {
    for (int family : {AF_INET, AF_INET6}) {
        const std::string a = AddressBytes(current, family);
        if (a.empty()) continue;
        const std::string b = AddressBytes(wanted, family);
        if (!b.empty()) return a == b ? 1 : 0;
    }
    return PyObject_RichCompareBool(current, wanted, Py_EQ);
}

}  // namespace corvane::velmora
