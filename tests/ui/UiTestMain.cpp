// One framework initialisation for the whole run: components, fonts and the message loop
// need it, and it cannot be set up twice in one process.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juceGui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
    return RUN_ALL_TESTS();
}
