// SDK modules the module never uses, loaded only when something uses them.
#pragma once

#include "velmora/Ref.h"

namespace corvane::velmora {

// While one of these lives, the modules below load lazily when imported
// (importlib's LazyLoader): a module object is made at once, and its body
// runs at the first attribute read. The module wraps the SDK's imports in
// one; nothing of the module reads these, and whoever else does finds them
// whole.
//   - aliyunsdkcore.auth.algorithm.sha_hmac256: RSA key-pair signing, the
//     only importer of the cryptography package (8 MB resident); the module
//     signs with an AccessKey pair.
//   - aliyunsdkcore.vendored.requests.packages.chardet: guesses the encoding
//     of an answer read as text (1.5 MB); the SDK reads answers as bytes.
// A module imported a second time loads at that import (the runtime reads
// its __spec__), so this holds only while each is imported once, as the
// SDK's client and requests do.
class DeferredImports {
public:
    // Puts the finder first in sys.meta_path; where it cannot (no memory),
    // every import stays as it is and no Python error is left set.
    DeferredImports();
    ~DeferredImports();  // takes the finder out again
    DeferredImports(const DeferredImports&) = delete;
    DeferredImports& operator=(const DeferredImports&) = delete;

private:
    Ref finder_;
};

}  // namespace corvane::velmora
