#pragma once

#include <array>

// Fixed texts and keys of the calculation engine.
namespace engine::keys {

// Localized text keys; each key is also the text shown when the package's
// string table has no entry for it.
inline constexpr const char* kFillInYourGivenNumbers = "Fill in your given numbers:";
inline constexpr const char* kYourInput = "Your Input";
inline constexpr const char* kExpand = "Expand";
inline constexpr const char* kModifiedInput = "Modified Input";
inline constexpr const char* kStep = "Step";
inline constexpr const char* kResult = "Result";
inline constexpr const char* kRecommendedVideoIfUnclear = "recommendedVideoIfUnclear";
inline constexpr const char* kTouchToUnlock = "touchTounlock";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kAddition = "Addition";
inline constexpr const char* kSubtraction = "Subtraction";
inline constexpr const char* kMultiplication = "Multiplication";
inline constexpr const char* kDivision = "Division";
inline constexpr const char* kConvert = "Convert";
inline constexpr const char* kSort = "Sort";
inline constexpr const char* kRate = "Rate";
inline constexpr const char* kSend = "Send";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kThanks = "Thanks";
inline constexpr const char* kError = "error";
inline constexpr const char* kCancelMath = "Cancel (math)";
inline constexpr const char* kExtractRoot = "Extract a root";
inline constexpr const char* kCalculatePower = "Calculate power";
inline constexpr const char* kAppTitle = "Pellor";

// Keys of a solution step.
inline constexpr const char* kStepTitle = "title";
inline constexpr const char* kStepLatexString = "latexString";

// Keys of the calculation setup dictionary.
inline constexpr const char* kInputCalculationSelection = "inputCalculationSelection";
inline constexpr const char* kInputCalculationSelection2 = "inputCalculationSelection2";
inline constexpr const char* kAppKey = "appKey";
inline constexpr const char* kAppCode = "PLR";

// Keys of a calculation record's dictionary form.
inline constexpr const char* kInputParameters = "inputParameters";
inline constexpr const char* kLatexString = "latexString";
inline constexpr const char* kSolutionSteps = "solutionSteps";
inline constexpr const char* kSetupParameter = "setupParameter";

// Field identifiers of the calculate screen, in the solver's field order.
inline constexpr const char* kExponent1Field = "aTextField";
inline constexpr const char* kExponent2Field = "bTextField";
inline constexpr const char* kCoefficient1Field = "c1TextField";
inline constexpr const char* kCoefficient2Field = "c2TextField";
inline constexpr const char* kBase1Field = "xTextField";
inline constexpr const char* kBase2Field = "yTextField";
inline constexpr std::array<const char*, 6> kFieldIds = {kExponent1Field,    kExponent2Field, kCoefficient1Field,
                                                         kCoefficient2Field, kBase1Field,     kBase2Field};

// Input error keys.
inline constexpr const char* kNotEnoughInputValues = "notEnoughInputValues";
inline constexpr const char* kInputParameterError = "inputParameterError";
inline constexpr const char* kFractionIncomplete = "fractionIncomplete";
inline constexpr const char* kInputZeroInDenominator = "inputZeroInDenominator";
inline constexpr const char* kTooManyNaturalConstants = "toManyNaturalConstantsInSubstring";
inline constexpr const char* kTooManyVariables = "toManyVariablesInSubstring";
inline constexpr const char* kNaturalConstantInWrongPosition =
    "naturalConstantInWrongPositionOfSubstring";
// A coefficient with a variable beside a base that is a number, which
// would drop the variable.
inline constexpr const char* kVariableInCoefficientWithNumberBase = "variableInCoefficientWithNumberBase";

// The resource that holds the units of length.
inline constexpr const char* kUnitsOfLengthResource = "unitsOfLength";

}  // namespace engine::keys
