// What the about box says about the system's audio server.
#pragma once

#include <QString>

// The running audio server's name and version ("PipeWire 1.0.5"), or an empty text when no
// server answers within timeoutMs. Blocks the caller for at most about timeoutMs.
QString audioServerDescription(int timeoutMs = 1000);
