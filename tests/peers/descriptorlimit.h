#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// Sets the soft limit of open descriptors for the time of a test, then restores it.
class DescriptorLimit
{
public:
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    Q_DISABLE_COPY_MOVE(DescriptorLimit)

    bool set(rlim_t soft)
    {
        rlimit limit = m_saved;
        limit.rlim_cur = soft;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
};
