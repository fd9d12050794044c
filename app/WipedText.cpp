/*
 * Zeroes a secret's bytes through explicit_bzero, then empties it.
 */
#include "app/WipedText.h"

#include <string.h>

namespace corvane::app {

void Wipe(text::Text& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace corvane::app
