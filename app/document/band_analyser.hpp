// The live spectrum's analyser: a ring of the last 2,048 frames and 24 smoothed band levels. The transform comes
// with the audio editor's analysis; until then the ring is never full and the levels stay zero.
#pragma once

#include <QAudioBuffer>
#include <QVariantList>

#include <array>

class SpectrumAnalyzer {
 public:
  static constexpr int kBandCount = 24;

  // Takes a decoded buffer; true once a full window is held.
  bool feed(const QAudioBuffer& buffer) {
    (void)buffer;
    return false;
  }
  QVariantList bands() const {
    QVariantList list;
    list.reserve(kBandCount);
    for (double level : levels_) list << level;
    return list;
  }
  void reset() { levels_.fill(0.0); }

 private:
  std::array<double, kBandCount> levels_{};
};
