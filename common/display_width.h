#pragma once
// How many columns a terminal gives a text. Every table the program prints on a terminal (the
// command line's lists and the site check's) measures with this one function, so their columns
// line up alike whatever the text holds.
#include <QString>

namespace tomeloom {

// Two columns for East Asian wide and full-width characters (CJK, full-width punctuation, the
// wide emoji), none for combining marks and zero-width characters, one for the rest.
int displayWidth(const QString& text);

}  // namespace tomeloom
