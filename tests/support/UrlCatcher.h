#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the desktop's browser and document viewers: while it lives, every URL of its
// scheme that the program opens lands in Urls instead of starting a program.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit TUrlCatcher(const QString& scheme) : FScheme(scheme)
    {
        QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(FScheme); }

    QList<QUrl> Urls;

public Q_SLOTS:
    void Open(const QUrl& url) { Urls.append(url); }

private:
    QString FScheme;
};
