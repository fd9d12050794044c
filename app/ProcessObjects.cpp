/*
 * Instantiates ProcessObjectsOf for the program's parts, once, in this file.
 */
#include "app/ProcessObjects.h"

namespace corvane::app {

template class ProcessObjectsOf<ProgramParts>;

}  // namespace corvane::app
