#pragma once

#include <QByteArray>
#include <QByteArrayList>

// How an LF followed by a CR is read: the catalogue answers have always split it into two line
// ends (a blank line between), while a book's information file written with LF CR line ends
// must read as the same lines as one written with CR LF.
enum class LfCr { TwoLineEnds, OneLineEnd };

// Splits text at CR, LF and CR LF (and LF CR as lfCr says), reading left to right; a last line
// without a line end counts, a final line end starts no further line.
QByteArrayList splitTextLines(const QByteArray& text, LfCr lfCr);
