#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Runs one guide update (download, then import) on its own thread.
//
// Updates never overlap: a worker holds a process-wide lock for its whole run, so one
// started while another is still busy waits for it (and still honours a stop request while
// it waits). Every worker that was not asked to stop ends by emitting `finished`.
class EPGDownloadWorker : public QThread {
    Q_OBJECT

public:
    explicit EPGDownloadWorker(const QString& address, QObject* parent = nullptr);
    // Asks the run to stop and waits for the thread.
    ~EPGDownloadWorker() override;

    QString address() const { return address_; }

    // Asks the run to end at its next stop point; safe from any thread. A stopped worker
    // does not emit `finished`.
    void stop();
    bool stop_requested() const { return stop_.load(); }

Q_SIGNALS:
    // True when at least one guide source was downloaded and loaded into the database.
    void finished(bool success);

protected:
    void run() override;

private:
    QString address_;
    std::atomic<bool> stop_{false};
};
