#pragma once
// The window process's only reader of the result queue. A take from the queue blocks, so it runs
// on a thread of its own; each message is re-emitted as sinOut, which Qt delivers to the window
// thread as a queued call in the order the messages were taken. The stop message ends the thread
// without being emitted; anything queued behind it is never read.
#include <QMetaType>
#include <QThread>

#include "platform/message_queue.h"
#include "protocol/job_message.h"

Q_DECLARE_METATYPE(tomeloom::JobMessage)

namespace tomeloom {

class ListenThread : public QThread {
    Q_OBJECT
public:
    // The queue is shared with the rest of the process and with the job processes.
    explicit ListenThread(platform::MessageQueue result_quequ);

    platform::MessageQueue result_quequ;

signals:
    void sinOut(const tomeloom::JobMessage& data);

protected:
    void run() override;
};

}  // namespace tomeloom
