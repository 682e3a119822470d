#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The base of every exception the system raises: a message text and the name of the class,
// so that logs and the error box can say "ClassName: message" as the user expects.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message);

    const QString& Message() const noexcept { return FMessage; }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8; // kept so that what() can hand out a stable pointer
};

// Declares an exception class that adds nothing but its name.
#define QLI_DECLARE_EXCEPTION(Name, Base)                                                                    \
    class Name : public Base                                                                                 \
    {                                                                                                        \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        QString ClassName() const override { return QStringLiteral(#Name); }                                 \
    }

// Errors that the run-time platform raises: checked arithmetic that overflowed, an index outside a
// table, a text that does not convert to the value asked for.
QLI_DECLARE_EXCEPTION(EIntOverflow, Exception);
QLI_DECLARE_EXCEPTION(ERangeError, Exception);
QLI_DECLARE_EXCEPTION(EConvertError, Exception);
