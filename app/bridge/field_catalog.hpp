// The program's fixed vocabulary of formats.
#pragma once

#include <QStringList>

// The 30 audio extensions that may be opened: lower case, without the dot, in their fixed order.
QStringList supportedAudioExtensions();
