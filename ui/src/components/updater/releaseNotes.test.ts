import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { parseInline, parseReleaseNotes } from './releaseNotes';
import ReleaseNotes from './ReleaseNotes.vue';

describe('parseReleaseNotes', () => {
  it('reads headings, both lists and paragraphs', () => {
    expect(parseReleaseNotes('## Fixes\n- a **strong** word\n1. first\n\nplain words')).toEqual([
      { kind: 'heading', level: 2, spans: [{ kind: 'text', text: 'Fixes' }] },
      {
        kind: 'list',
        ordered: false,
        items: [[{ kind: 'text', text: 'a ' }, { kind: 'strong', text: 'strong' }, { kind: 'text', text: ' word' }]],
      },
      { kind: 'list', ordered: true, items: [[{ kind: 'text', text: 'first' }]] },
      { kind: 'paragraph', spans: [{ kind: 'text', text: 'plain words' }] },
    ]);
  });

  it.each([
    ['empty', '', []],
    ['blank lines only', '\n  \r\n\t', []],
    ['CRLF', '# One\r\ntwo\r\n', [['heading', 1], ['paragraph']]],
    ['four hashes are a paragraph', '#### deep', [['paragraph']]],
    ['no space after the hash', '#tag', [['paragraph']]],
    ['a list runs until a line that is not an item', '- a\n+ b\n* c\ntext\n- d', [['list', 3], ['paragraph'], ['list', 1]]],
    ['a blank line ends a list', '1. a\n\n2. b', [['list', 1], ['list', 1]]],
    ['a bullet line ends a numbered list', '1. a\n- b', [['list', 1], ['list', 1]]],
    ['heading trailing spaces', '### Title   ', [['heading', 3]]],
  ])('%s', (_name, body, shape) => {
    const blocks = parseReleaseNotes(body);
    expect(blocks.map((b) => (b.kind === 'heading' ? [b.kind, b.level] : b.kind === 'list' ? [b.kind, b.items.length] : [b.kind]))).toEqual(shape);
  });

  it.each([
    ['`code` and *em* and _em_ and __strong__', ['code:code', 'text: and ', 'em:em', 'text: and ', 'em:em', 'text: and ', 'strong:strong']],
    ['**unclosed and `also', ['text:**unclosed and `also']],
    ['<b>not html</b> [link](https://x)', ['text:<b>not html</b> [link](https://x)']],
  ])('inline %s', (text, spans) => {
    expect(parseInline(text).map((s) => `${s.kind}:${s.text}`)).toEqual(spans);
  });
});

describe('ReleaseNotes', () => {
  it('renders markup from the server as text', () => {
    const body = '## <img src=x onerror=alert(1)>\n- **<script>bad()</script>**\nplain <i>text</i>';
    const w = mount(ReleaseNotes, { props: { blocks: parseReleaseNotes(body) } });
    expect(w.find('img').exists()).toBe(false);
    expect(w.find('script').exists()).toBe(false);
    expect(w.find('i').exists()).toBe(false);
    expect(w.find('h4').text()).toBe('<img src=x onerror=alert(1)>');
    expect(w.find('ul li strong').text()).toBe('<script>bad()</script>');
    expect(w.find('p').text()).toBe('plain <i>text</i>');
  });
});
