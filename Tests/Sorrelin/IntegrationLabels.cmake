# Runs after test discovery: the tests that start LibreOffice also carry the integration
# label (a label list does not survive discovery's property handling).
foreach(name ReadsSlidesTextAndTheme RenderMatchesLibreOfficeExport PlaceholderWithoutPositionTakesTheLayoutFrame)
  set_tests_properties("LibreOfficeDeck.${name}" PROPERTIES LABELS "s17;integration")
endforeach()
