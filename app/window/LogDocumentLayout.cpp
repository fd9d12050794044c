#include "app/window/LogDocumentLayout.h"

#include <algorithm>

namespace corvane::app {

void LogDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    // The base reads the two counts only as their sum, the span's length.
    QPlainTextDocumentLayout::documentChanged(from, 0, std::max(charsRemoved, charsAdded));
}

}  // namespace corvane::app
