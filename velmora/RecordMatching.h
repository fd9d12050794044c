// How the module tells records apart: host records and types without regard
// to ASCII case, values as addresses.
#pragma once

#include "velmora/Ref.h"

namespace corvane::velmora {

// Host records and record types name the same thing in either ASCII case (the
// service keeps both in one case; DNS names ignore it). Texts are compared
// so; anything else by the usual equality, `left` on the left. -1 on error.
int SameName(PyObject* left, PyObject* right);

// The record type as the service spells it: a text in ASCII upper case;
// anything else as it is. New reference or nullptr.
Ref CanonicalType(PyObject* type);

// A text in ASCII lower case; anything else as it is. New reference or nullptr.
Ref AsciiLowerText(PyObject* text);

// Whether a record's value already is the new value: two addresses of one
// family compare as addresses ("2001:DB8::1" is "2001:db8::0:1"), anything
// else as texts. -1 on error.
int SameValue(PyObject* current, PyObject* wanted);

}  // namespace corvane::velmora
