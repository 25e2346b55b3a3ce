// Custom properties for an element (a tile's colour, a grid's tile side) given by a class instead of its
// inline style. WebKitGTK keeps every element with a custom property in its inline style after it is
// removed, even when the style attribute was written as plain text: tiles carrying their colour that way
// grew the web process by some 16 KiB each time a page switch threw them away. Each distinct set of values
// gets one rule in one style sheet of its own, made the first time it is asked for; there are only as many
// as there are colours and grid sizes in use.
const PREFIX = 'qv-vars-';

// Values come from accounts (a button's colour): only plain ones (a colour, a length) make it into a rule.
const PLAIN_VALUE = /^[\w#.,%()+\- ]+$/;

const classes = new Map<string, string>();
let sheet: CSSStyleSheet | null = null;

function ownSheet(): CSSStyleSheet | null {
  if (sheet === null && typeof document !== 'undefined') {
    const element = document.createElement('style');
    element.dataset.customProperties = '';
    document.head.appendChild(element);
    sheet = element.sheet;
  }
  return sheet;
}

// The class that sets the given custom properties (names with their `--`; nothing leaves one out), as an
// inline style would: over whatever the style sheets give the element. '' when there is nothing to set.
// A value that is not plain, or that the browser refuses, is left out as an inline style would leave it.
export function customPropertyClass(values: Readonly<Record<`--${string}`, string | null | undefined>>): string {
  const declarations = Object.entries(values)
    .filter(([, value]) => typeof value === 'string' && PLAIN_VALUE.test(value))
    .map(([name, value]) => `${name}: ${value} !important`)
    .join('; ');
  if (declarations === '') return '';
  let name = classes.get(declarations);
  if (name === undefined) {
    name = `${PREFIX}${classes.size}`;
    classes.set(declarations, name);
    const target = ownSheet();
    try {
      target?.insertRule(`.${name} { ${declarations}; }`, target.cssRules.length);
    } catch {
      // Refused as a whole: the class stays, setting nothing.
    }
  }
  return name;
}
