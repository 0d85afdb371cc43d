#!/usr/bin/env python3
# Rewrites accesses to ConversionState's fields from the flat form
# (state.output, s.elementStack, s.count(kA)) to the grouped one
# (state.render.output, s.elements.elementStack, s.elements.count(kA)), for
# code written before the state was grouped by owner. Run it on a branch's
# own files before merging the grouping, then build: the compiler points at
# whatever it could not know (new fields, other variable names, writes to
# the switches after the state is built).
#
#   python3 tools/regroup-state.py core/src/convert/*.cc core/src/*.cc ...
#
# Only accesses through a variable named in --names (default: s, state, st)
# are rewritten; already grouped accesses are left alone, so running it
# twice changes nothing.
import argparse
import re
import sys

GROUPS = {
    'switches': 'options ownedOptions wrapWidth cleanFlags cleanUrls pluginsActive tailwindEnabled '
                'isolateMainEnabled frontmatterEnabled filterEnabled filterAlone markupUndecided '
                'extractionEnabled tagOverridesPresent processChildren pluginSetup pluginAttributeNeed '
                'extractionOtherTags extractionUntagged extractionSelectorsPresent extractionTags '
                'extractionRecorded',
    'text': 'textRun runHasAmpersand runHasText runHasSpace lastWasSpace afterClose rawTextMode quoteTracking '
            'openQuote quoteEscape inPre escapeFlags preLineSpaces scratchAttributes scratchText nameScratch '
            'heldScan',
    'elements': 'elementStack tagCounts elementDepth hasTextAnchor textAnchor textAnchorStack count',
    'render': 'output outputDropped lastWriteLength lastMarkupInline trailingTrimPending listIndent '
              'listIndentWidths preFencePending preFenceOpen preLanguage collapseDepth spanCollapseDepth '
              'columnIndex columnAlignments headerRowDone linkStart linkBracketOpen dropLink '
              'headingAnchorPending headingStart headingSlugs fragmentLinks movedTrailingSpace afterLineBreak '
              'renderScratch wrapColumnAt wrapColumn',
    'plugins': 'hiddenActive hiddenDepth mainFound mainClosed headingFound headingDepth footerReached inHead '
               'title metaEntries pendingExtractions pendingCount extractedElements extractionSelectorNames '
               'extractionTagNames tailwindStylePool',
    'stream': 'streamEmitted',
}
FIELD_GROUP = {field: group for group, fields in GROUPS.items() for field in fields.split()}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--names', default='s,state,st', help='variables that hold a ConversionState')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    names = '|'.join(re.escape(n) for n in args.names.split(',') if n)
    pattern = re.compile(r'\b(' + names + r')(\.|->)(' + '|'.join(FIELD_GROUP) + r')\b')
    for path in args.files:
        with open(path) as f:
            text = f.read()
        new = pattern.sub(lambda m: f'{m[1]}{m[2]}{FIELD_GROUP[m[3]]}.{m[3]}', text)
        if new != text:
            with open(path, 'w') as f:
                f.write(new)
            print(path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
