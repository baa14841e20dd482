#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// One JUCE initialisation for the whole run: decoding pictures and turning the font into a
// typeface use JUCE's shared caches, which are then also torn down properly at the end.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
    return RUN_ALL_TESTS();
}
