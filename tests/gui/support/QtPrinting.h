#pragma once

#include <ostream>

#include <QString>

// Failures show the text rather than the object's bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
