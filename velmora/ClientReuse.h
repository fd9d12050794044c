// The client the entry points use: the kept one while what made it stays the
// same, else a new one from the module's AliAccessKey.
#pragma once

#include "velmora/Ref.h"

namespace corvane::velmora {

// The client for this key pair and region: the kept one when the same
// AliAccessKey (`factory`) and AcsClient made it for the same key pair and
// region, else what `factory` answers now (kept unless it is a failure text).
// `failed` tells whether the answer is a failure text (-1: its text form
// raised). Null with an error pending when `factory` raised.
Ref ClientFor(PyObject* module, PyObject* factory, PyObject* id, PyObject* secret, PyObject* region,
              int& failed);

// Drops the kept client, keeping whatever error is pending: after a failure
// that may lie in the client's connections the next call starts afresh.
void DropKeptClient(PyObject* module);

}  // namespace corvane::velmora
