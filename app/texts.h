// Longer texts of the panel, kept here so that every user and the catalogues share one source.
#pragma once

#include <QtGlobal>

// The licence notice of the surround technology, five lines, translated in context "QObject".
inline constexpr char kLicenceNotice[] = QT_TRANSLATE_NOOP(
    "QObject",
    "Virtual surround and matrix decoding by the Quillon audio team.\n"
    "Quillon and the Q symbol are trademarks of the Quillon project.\n"
    "Confidential unpublished works.\n"
    "Copyright 2004 the Quillon project.\n"
    "All rights reserved.");
