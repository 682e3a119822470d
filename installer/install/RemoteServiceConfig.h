#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The listing service's settings, as the installer writes them after installing the service.

// The lines of a memo as a comma-separated text, each line that holds a blank, a control character,
// a comma or a double quote in double quotes (quotes inside doubled); no lines give an empty text, a
// single empty line two double quotes.
QString CommaText(const QStringList& lines);
// One or more decimal digits, blanks around them allowed.
bool IsWholeNumber(const QString& text);
// The settings file for the folders to watch and the age in minutes after which left-over listing
// files are deleted (no value at all without minutes): XML in the service's own form, lines ending
// in CR LF, UTF-8. Folder names are escaped for XML; the Base64 value holds the folder text's UTF-8
// bytes.
QByteArray RemoteServiceSettingsXml(const QStringList& folders, const std::optional<QString>& minutes);
