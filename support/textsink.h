// TextSink: a destination of finished texts.
//
// The debug output (Q9DebugConfig, configurables.h) writes its flushed
// lines through one. The library's one implementation is ErrorOutput
// (files/erroroutput.h: the standard streams, a log file or syslog), which
// lives above this layer, so the debug output sees it only through this
// interface.
#ifndef SUPPORT_TEXTSINK_H
#define SUPPORT_TEXTSINK_H

namespace q9 {

class StrBuf;

class TextSink {
 public:
  virtual ~TextSink() = default;

  // Writes a finished text (and, with alsoStd, to the standard streams).
  virtual void WriteText(const StrBuf& text, int alsoStd) = 0;
  // A new sink that writes where this one does; the caller owns it.
  virtual TextSink* Clone() const = 0;
};

}  // namespace q9

#endif  // SUPPORT_TEXTSINK_H
