#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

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
    // Done with each URL caught, where the desktop would start its program.
    std::function<void(const QUrl&)> OnOpen;

public Q_SLOTS:
    void Open(const QUrl& url)
    {
        Urls.append(url);
        if (OnOpen)
            OnOpen(url);
    }

private:
    QString FScheme;
};
