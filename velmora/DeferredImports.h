// SDK modules the module never uses, loaded only when something uses them.
#pragma once

namespace corvane::velmora {

// Makes the SDK's RSA key-pair signing module load at its first use, before
// the client (which imports it) is imported. The module signs with an
// AccessKey pair only; key-pair signing alone imports the cryptography
// package, about 8 MB resident and a tenth of the import's time. Anything
// that does use it finds it whole: its body runs at the first attribute read.
// Where this cannot be arranged (no such module, an import error), nothing is
// changed and the usual import follows; no Python error is left set.
void DeferKeyPairSigning();

}  // namespace corvane::velmora
