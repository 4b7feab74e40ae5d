#include "client/JoinedConference.h"

#include <algorithm>

namespace Client
{

bool OwnSource::Waiting() const
{
    return std::find(answers_.begin(), answers_.end(), true) != answers_.end();
}

void OwnSource::Withdraw()
{
    std::fill(answers_.begin(), answers_.end(), false);
}

OwnSource::Answer OwnSource::TakeAnswer(std::uint32_t device_id)
{
    if (answers_.empty())
        return built_id != 0 && device_id == built_id ? Answer::Build : Answer::Withdraw;
    const bool wanted = answers_.front();
    answers_.pop_front();
    return wanted ? Answer::Build : Answer::Withdraw;
}

OwnSource* JoinedConference::Source(Proto::DeviceType type)
{
    switch (type)
    {
    case Proto::DeviceType::Camera: return &camera_;
    case Proto::DeviceType::Demonstration: return &demonstration_;
    case Proto::DeviceType::Microphone: return &microphone_;
    default: return nullptr;
    }
}

} // namespace Client
