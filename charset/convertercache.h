// Per-client cache of converters, one per set and direction.
//
// Converters obtained from the cache belong to it: callers use them and
// never delete them. A converter found has its error cleared.
#ifndef CHARSET_CONVERTERCACHE_H
#define CHARSET_CONVERTERCACHE_H

#include <array>
#include <memory>

#include "charset/charsetcvt.h"

namespace q9 {

class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() = default;

  // The cached converter for the pair, or null.
  CharSetCvt* Find(CharSetId from, CharSetId to);
  // Keeps a converter for the pair; one for a pair without UTF-8 on either
  // side is deleted.
  void Store(CharSetId from, CharSetId to, std::unique_ptr<CharSetCvt> cvt);
  // Find, else MakeConverter and Store; null when no converter exists.
  CharSetCvt* Get(CharSetId from, CharSetId to);
  // Deletes every cached converter.
  void Release();

 private:
  using Table = std::array<std::unique_ptr<CharSetCvt>, CharSetApi::SetCount()>;
  // The slot of a pair, or null; makes the table on first use when asked.
  std::unique_ptr<CharSetCvt>* Slot(CharSetId from, CharSetId to, bool make);

  std::unique_ptr<Table> fromUtf8_;  // indexed by the target set
  std::unique_ptr<Table> toUtf8_;    // indexed by the source set
};

}  // namespace q9

#endif  // CHARSET_CONVERTERCACHE_H
