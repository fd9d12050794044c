// Built once as written, which must build, and once per misuse below with
// that misuse in place of the correct statement, which must not: each
// misuse is a mistake the types exist to refuse.

#include <string>

#include "sync/OwningLock.h"
#include "sync/SetOnce.h"

namespace {

struct Counter {
    int value = 0;
};

}  // namespace

int main() {
    corvane::sync::OwningLock<Counter> counter;
#if defined(CORVANE_MISUSE_UNGUARDED_WRITE)
    counter->value = 1;
#elif defined(CORVANE_MISUSE_UNGUARDED_MEMBER)
    counter.data_.value = 1;
#else
    counter.Acquire()->value = 1;
#endif

    const corvane::sync::OwningLock<Counter>& seen = counter;
#if defined(CORVANE_MISUSE_WRITE_THROUGH_CONST)
    seen.Acquire()->value = 2;
#endif
    const int value = seen.Acquire()->value;

    corvane::sync::SetOnce<std::string> name;
    static_cast<void>(name.Set("first"));
#if defined(CORVANE_MISUSE_CHANGE_SET_VALUE)
    *name.Get() = "second";
#endif
    const std::string kept = *name.Get();
    return value == 1 && kept == "first" ? 0 : 1;
}
