import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadAllIcons } from '../../icons/iconShards';
import { IconPicker } from './IconPicker';
import { PageTabsHeader, type PageTabsHeaderProps } from './PageTabsHeader';
import { TemplatesDialog } from './TemplatesDialog';

afterEach(cleanup);

describe('TemplatesDialog', () => {
  function open(answer: Promise<string | null>, folders = [{ id: 'f1', name: 'Carpeta: Stream' }]) {
    const onApply = vi.fn(() => answer);
    const onApplied = vi.fn();
    const onClose = vi.fn();
    render(<TemplatesDialog folderPages={folders} onApply={onApply} onApplied={onApplied} onClose={onClose} />);
    return { onApply, onApplied, onClose };
  }

  it.each([
    { name: 'a new page', choice: '＋ Página nueva', pageId: 'p9', destination: null, applied: [['p9', false]] },
    { name: 'a folder', choice: '📁 Carpeta: Stream', pageId: 'f1', destination: 'f1', applied: [['f1', true]] },
    { name: 'a failure: the dialog closes, the view stays', choice: '＋ Página nueva', pageId: null, destination: null, applied: [] },
  ])('applying onto $name', async ({ choice, pageId, destination, applied }) => {
    let finish: (id: string | null) => void = () => {};
    const { onApply, onApplied, onClose } = open(new Promise((ok) => (finish = ok)));
    fireEvent.click(screen.getByRole('button', { name: /^Discord\s*9 botones$/ }));
    expect(screen.getByRole('dialog', { name: 'Aplicar "Discord"' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: choice }));
    // While it runs, the choices wait.
    expect(screen.getByText('Aplicando…')).toBeTruthy();
    expect(screen.getByRole('button', { name: '＋ Página nueva' }).hasAttribute('disabled')).toBe(true);
    expect(onApply).toHaveBeenCalledWith('Discord', expect.any(Array), { rows: 3, cols: 3 }, destination);
    await act(async () => finish(pageId));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onApplied.mock.calls).toEqual(applied);
    // The first render of the file loads the icon sets, slow on a busy machine.
  }, 30_000);

  it('without linked folders offers only a new page; "‹" goes back to the list; Escape closes', () => {
    const { onClose } = open(Promise.resolve(null), []);
    fireEvent.click(screen.getByRole('button', { name: /^OBS\s*12 botones$/ }));
    expect(screen.queryByText('O en una carpeta que ya tengas:')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Atrás' }));
    expect(screen.getByRole('dialog', { name: 'Plantillas' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});

describe('PageTabsHeader', () => {
  function header(over: Partial<PageTabsHeaderProps> = {}) {
    const props: PageTabsHeaderProps = {
      pages: [
        { id: 'a', name: 'Principal' },
        { id: 'b', name: 'Juegos' },
      ],
      activePageId: 'a',
      editMode: true,
      mixerOpen: false,
      shownPageName: 'Principal',
      folderBack: null,
      onChoosePage: vi.fn(),
      onAddPage: vi.fn(),
      onRenamePage: vi.fn(),
      onDeletePage: vi.fn(),
      onToggleEdit: vi.fn(),
      onOpenSettings: vi.fn(),
      confirm: vi.fn(() => false),
      ...over,
    };
    render(<PageTabsHeader {...props} />);
    return props;
  }

  it.each([
    { name: 'editing, two pages', over: {}, banner: true, deletes: 2, toggle: 'Listo' },
    { name: 'editing, one page', over: { pages: [{ id: 'a', name: 'Principal' }] }, banner: true, deletes: 0, toggle: 'Listo' },
    { name: 'not editing', over: { editMode: false }, banner: false, deletes: 0, toggle: 'Editar' },
    { name: 'in a folder', over: { folderBack: { label: 'Principal', onBack: () => {} } }, banner: false, deletes: 0, toggle: 'Listo' },
    { name: 'the mixer shown', over: { mixerOpen: true, editMode: false }, banner: false, deletes: 0, toggle: null },
  ])('$name', ({ over, banner, deletes, toggle }) => {
    header(over);
    expect(screen.queryByText('Editar: Principal') !== null).toBe(banner);
    expect(screen.queryAllByTitle('Borrar página')).toHaveLength(deletes);
    expect(screen.queryByRole('button', { name: 'Listo' })?.textContent ?? screen.queryByRole('button', { name: 'Editar' })?.textContent ?? null).toBe(toggle);
  });

  it('a refused confirmation deletes nothing; the wheel scrolls the tabs sideways', () => {
    const props = header();
    fireEvent.click(screen.getAllByTitle('Borrar página')[1]);
    expect(props.confirm).toHaveBeenCalledWith('¿Borrar "Juegos" y todos sus botones? Esta acción no se puede deshacer.');
    expect(props.onDeletePage).not.toHaveBeenCalled();
    const tabs = screen.getByRole('tablist');
    fireEvent.wheel(tabs, { deltaY: 40 });
    expect(tabs.scrollLeft).toBe(40);
  });

  it('renaming: a double click outside edit mode does nothing; Escape cancels; key presses stay in the field', () => {
    const outside = vi.fn();
    const props = header({ editMode: false });
    fireEvent.doubleClick(screen.getByRole('tab', { name: 'Juegos' }));
    expect(screen.queryByRole('textbox')).toBeNull();
    cleanup();
    const editing = header();
    window.addEventListener('keydown', outside);
    fireEvent.doubleClick(screen.getByRole('tab', { name: 'Juegos' }));
    const field = screen.getByRole('textbox', { name: 'Nombre de la página' });
    fireEvent.change(field, { target: { value: 'Nombre largo de página' } });
    expect((field as HTMLInputElement).style.width).toBe(`${'Nombre largo de página'.length * 8}px`);
    fireEvent.keyDown(field, { key: 'Escape' });
    window.removeEventListener('keydown', outside);
    expect(outside).not.toHaveBeenCalled();
    expect(editing.onRenamePage).not.toHaveBeenCalled();
    expect(props.onRenamePage).not.toHaveBeenCalled();
    expect(screen.getByRole('tab', { name: 'Juegos' })).toBeTruthy();
  });
});

describe('IconPicker', () => {
  // An open picker loads the whole catalogue in the background. Loaded here first, so that no load is still
  // running when the file ends (a cold transform of the catalogue takes seconds).
  beforeAll(() => Promise.all([import('../../icons/searchIcons'), loadAllIcons()]));

  it.each([
    { name: 'a press outside', act: () => fireEvent.mouseDown(document.body) },
    { name: 'Escape', act: () => fireEvent.keyDown(window, { key: 'Escape' }) },
  ])('closes on $name without picking', ({ act: close }) => {
    const onPick = vi.fn();
    const onClose = vi.fn();
    render(<IconPicker value="⭐" onPick={onPick} onClose={onClose} />);
    close();
    expect(onClose).toHaveBeenCalled();
    expect(onPick).not.toHaveBeenCalled();
  });

  it('highlights the current emoji and reports a pick, then closes', () => {
    const onPick = vi.fn();
    const onClose = vi.fn();
    render(<IconPicker value="🎮" onPick={onPick} onClose={onClose} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Emoji' }));
    expect(screen.getByTitle('🎮').className).toBe('current');
    fireEvent.click(screen.getByTitle('📤'));
    expect(onPick).toHaveBeenCalledWith('📤');
    expect(onClose).toHaveBeenCalled();
  });
});
