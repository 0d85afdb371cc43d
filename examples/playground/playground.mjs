// The playground: converts the HTML on the left as you type, with the
// options in the header, through the package's browser entry (the
// WebAssembly build).
import { htmlToMarkdown } from '../../browser.mjs';

const $ = (id) => document.getElementById(id);
const list = (text) => text.split(',').map((s) => s.trim()).filter(Boolean);

// The options the controls describe; fields left empty stay absent.
function currentOptions() {
  const options = {};
  const origin = $('origin').value.trim();
  if (origin) options.origin = origin;
  const width = Number($('wrapWidth').value);
  if (width > 0) options.wrapWidth = width;
  const clean = {};
  for (const box of $('clean').querySelectorAll('input:checked')) clean[box.value] = true;
  if (Object.keys(clean).length) options.clean = clean;
  const plugins = {};
  if ($('isolateMain').checked) plugins.isolateMain = true;
  if ($('tailwind').checked) plugins.tailwind = true;
  if ($('frontmatter').checked) plugins.frontmatter = {};
  const exclude = list($('exclude').value);
  if (exclude.length) plugins.filter = { exclude };
  const extract = list($('extract').value);
  if (extract.length) plugins.extraction = { selectors: extract };
  if (Object.keys(plugins).length) options.plugins = plugins;
  return options;
}

function render() {
  const status = $('status');
  const started = performance.now();
  try {
    const result = htmlToMarkdown($('html').value, currentOptions());
    $('markdown').textContent = result.markdown;
    const { extracted, frontmatter } = result;
    const records = $('records');
    records.hidden = extracted === undefined && frontmatter === undefined;
    records.textContent = records.hidden ? '' : JSON.stringify({ frontmatter, extracted }, null, 2);
    status.className = '';
    status.textContent = `${(performance.now() - started).toFixed(1)} ms`;
  } catch (error) {
    // Option mistakes (a bad selector, say) come back as coded errors.
    status.className = 'error';
    status.textContent = `${error.code}: ${error.message}`;
  }
}

for (const element of document.querySelectorAll('textarea, input')) element.addEventListener('input', render);
render();
document.documentElement.dataset.ready = 'true';
