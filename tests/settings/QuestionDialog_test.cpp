// The yes/no question box docked in a main-window-sized owner on the shared desktop: answered
// with real clicks and Enter, ended by its owner (a box with no question open answers
// nothing), each answer with the subject its question was asked about, and asked again after
// an answer from inside the answer callback.

#include "client/settings/QuestionDialog.h"

#include "tests/support/AppDialogTest.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{

class QuestionBox : public tqtest::AppDialogTest
{
protected:
    void SetUp() override
    {
        AppDialogTest::SetUp();
        On([&] {
            box_ = std::make_unique<Client::QuestionDialog>(owner_, [this](bool yes,
                                                                           const Client::QuestionSubject& subject) {
                std::lock_guard lock(mutex_);
                answers_.push_back({yes, box_->noAnswer});
                subjects_.push_back(subject.tag);
                if (after_answer_)
                    after_answer_();
            });
        });
    }
    void TearDown() override
    {
        if (owner_)
            On([&] { box_.reset(); });
        AppDialogTest::TearDown();
    }

    struct Answer
    {
        bool yes;
        bool noAnswerFlag; // the flag as the callback saw it
        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> Answers()
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // The tag of each answer's subject.
    std::vector<std::string> Subjects()
    {
        std::lock_guard lock(mutex_);
        return subjects_;
    }
    bool InQuestion()
    {
        bool in = false;
        On([&] { in = box_->IsInQuestion(); });
        return in;
    }
    // The question's text control, as drawn.
    std::string QuestionText(const std::shared_ptr<lyr::window>& w)
    {
        std::string text;
        On([&] {
            for (const auto& c : w->controls())
                if (const auto t = std::dynamic_pointer_cast<lyr::text>(c))
                    text = t->get_text();
        });
        return text;
    }

    std::unique_ptr<Client::QuestionDialog> box_;
    std::function<void()> after_answer_;
    std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<std::string> subjects_;
};

TEST_F(QuestionBox, TheUserAnswersWithTheButtonsOrEnter)
{
    On([&] { box_->Run("Accept the call\nfrom Ann?"); });
    auto w = WaitForDocked();
    ASSERT_TRUE(w);
    EXPECT_TRUE(InQuestion());
    EXPECT_EQ(QuestionText(w), "Accept the call\nfrom Ann?");
    Snapshot("question-" + ThemeName());

    Key("Return"); // yes is the default push control
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers().back(), (Answer{true, false}));
    EXPECT_FALSE(InQuestion());
    EXPECT_FALSE(Docked()) << "the question window stayed on its owner";

    On([&] { box_->Run("Join the conference?"); });
    w = WaitForDocked();
    ASSERT_TRUE(w);
    ClickIn(w, 240, 125); // no
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 2; }));
    EXPECT_EQ(Answers().back(), (Answer{false, false}));

    On([&] { box_->Run("Again?"); });
    w = WaitForDocked();
    ASSERT_TRUE(w);
    ClickIn(w, 120, 125); // yes
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 3; }));
    EXPECT_EQ(Answers().back(), (Answer{true, false}));
    EXPECT_FALSE(InQuestion());
}

TEST_F(QuestionBox, TheOwnerEndsItWithOrWithoutAQuestionOpen)
{
    // No question: nothing is answered.
    On([&] { box_->End(false); });
    EXPECT_EQ(Answers(), (std::vector<Answer>{}));
    EXPECT_FALSE(InQuestion());

    // The ringing stopped: the owner marks the answer as not the user's, then ends it.
    On([&] { box_->Run("Accept the call?"); });
    ASSERT_TRUE(WaitForDocked());
    On([&] {
        box_->noAnswer = true;
        box_->End(false);
    });
    EXPECT_EQ(Answers().back(), (Answer{false, true}));
    EXPECT_FALSE(InQuestion());
    EXPECT_FALSE(Docked());

    // The next question starts with the mark cleared.
    On([&] { box_->Run("Join the conference?"); });
    bool mark = true;
    On([&] { mark = box_->noAnswer; });
    EXPECT_FALSE(mark);
    On([&] { box_->End(true); });
    EXPECT_EQ(Answers().back(), (Answer{true, false}));

    // A late end once the question was answered (a stale ring, a cancel) answers nothing more.
    On([&] { box_->End(false); });
    EXPECT_EQ(Answers().size(), 2u);
}

// Each answer comes with the subject of its own question, also when the next question is
// asked from inside the answer.
TEST_F(QuestionBox, AnAnswerCarriesTheSubjectItWasAskedAbout)
{
    Client::QuestionSubject call;
    call.kind = Client::QuestionSubject::Kind::Call;
    call.tag = "call-303";
    Client::QuestionSubject start;
    start.kind = Client::QuestionSubject::Kind::Invitation;
    start.tag = "weekly";
    after_answer_ = [this, start] {
        // Copied first: clearing the handler destroys this lambda and what it holds.
        auto* self = this;
        const Client::QuestionSubject next = start;
        self->after_answer_ = nullptr;
        self->box_->Run("Join the weekly?", next);
    };
    On([&] { box_->Run("Accept the call?", call); });
    auto w = WaitForDocked();
    ASSERT_TRUE(w);
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 1; }));
    EXPECT_TRUE(InQuestion());
    ASSERT_TRUE(WaitForDocked());
    On([&] { box_->End(false); });
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"call-303", "weekly"}));
    Client::QuestionSubject last;
    On([&] { last = box_->Subject(); });
    EXPECT_EQ(last.tag, "weekly");
}

TEST_F(QuestionBox, TheNextQuestionCanBeAskedFromTheAnswer)
{
    after_answer_ = [this] {
        after_answer_ = nullptr;
        box_->Run("And the next one?");
    };
    On([&] { box_->Run("First?"); });
    auto w = WaitForDocked();
    ASSERT_TRUE(w);
    ClickIn(w, 120, 125);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 1; }));
    EXPECT_TRUE(InQuestion()) << "the question asked from the answer callback is not open";
    w = WaitForDocked();
    ASSERT_TRUE(w);
    EXPECT_EQ(QuestionText(w), "And the next one?");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Answers().size() == 2; }));
    EXPECT_FALSE(InQuestion());
}

} // namespace
