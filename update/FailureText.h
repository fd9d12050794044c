#pragma once

// The failure lines this side of the module makes (a source that gave no
// address, a module call that could not be made): the cause in words first,
// then the detail on one line, cut to kMaxFailureDetail characters and
// scrubbed of the key pair, signatures and signed URLs. The module's own
// failure texts come made this way already.

#include <cstddef>
#include <span>

#include "text/TextCodec.h"
#include "update/SourceFailure.h"

namespace corvane::update {

using text::Text;

inline constexpr std::size_t kMaxFailureDetail = 200;  // characters

// `detail` (GBK) on one line, each of `secrets` and every AccessKey ID,
// signature and signed URL replaced, cut to kMaxFailureDetail characters
// ("..." marks a cut).
Text ScrubbedDetail(const Text& detail, std::span<const Text> secrets = {});

// Why a source gave no address, in words (GBK).
Text SourceFailureCause(SourceFailureKind kind);

// "cause: detail" with the detail scrubbed and cut.
Text CauseWithDetail(const Text& cause, const Text& detail);

}  // namespace corvane::update
