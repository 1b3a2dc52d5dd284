// The document the interface binds to. For now it carries only what start-up needs of it: whether it persists
// settings, and its life as the context of the start-up file request.
#pragma once

#include <QObject>

class AudioDocument : public QObject {
  Q_OBJECT
 public:
  explicit AudioDocument(QObject* parent = nullptr, bool persistSettings = true);
  ~AudioDocument() override;

  bool persistSettings() const { return persistSettings_; }

 private:
  bool persistSettings_;
};
