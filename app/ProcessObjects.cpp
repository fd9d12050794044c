#include "app/ProcessObjects.h"

#include <string.h>

namespace corvane::app {

void WipedText::Wipe(text::Text& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

template class ProcessObjectsOf<ProgramParts>;

}  // namespace corvane::app
