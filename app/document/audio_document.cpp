#include "document/audio_document.hpp"

AudioDocument::AudioDocument(QObject* parent, bool persistSettings)
    : QObject(parent), persistSettings_(persistSettings) {}

AudioDocument::~AudioDocument() = default;
