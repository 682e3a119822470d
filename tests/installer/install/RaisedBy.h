#pragma once

#include "foundation/core/Exception.h"

#include <QString>
#include <functional>

// The message of the exception that fn raises, so that a table of cases can compare texts.
inline QString RaisedBy(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}
