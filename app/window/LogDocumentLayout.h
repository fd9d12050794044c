#pragma once

#include <QPlainTextDocumentLayout>

namespace corvane::app {

// The run log's document layout. Qt's plain-text layout takes the characters
// removed plus those added as the span a change covers, so a line rewritten
// in place (the newest entry's count, every quiet pass) reads as a change
// that reaches into the lines below it: they are all laid out again and the
// whole view is painted. Here a change covers the larger of the two, which
// is still all that a change can have touched.
class LogDocumentLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
};

}  // namespace corvane::app
