// Opens the page signed in on the fake host with one note selected.
import type { Page } from 'playwright-core'
import type { Browser, OpenPage } from './harness'

export interface NoteFields {
  name?: string
  content?: string
}

export async function openSignedIn(browser: Browser): Promise<OpenPage> {
  const opened = await browser.open()
  const { page } = opened
  await page.getByRole('tab', { name: 'С сервером' }).click()
  await submitSignIn(page)
  await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
  return opened
}

/** Fills the server sign-in form as anna and sends it. */
export async function submitSignIn(page: Page, server = 'https://notes.example.org'): Promise<void> {
  await page.getByLabel('Адрес сервера').fill(server)
  await page.getByLabel('Логин').fill('anna')
  await page.getByLabel('Пароль').fill('secret')
  await page.getByRole('button', { name: 'Войти' }).click()
}

/** Creates a note on the fake host, reloads the node list and selects the note; answers its id. */
export async function openNote(page: Page, fields: NoteFields = {}): Promise<string> {
  return page.evaluate(
    async ({ name, content }) => {
      const v = window.__velmar!
      const store = v.stores.appStore as { nodes: unknown[]; selectedId: string | null; view: string }
      const node = await v.api.createNode({ name, parent_id: null, role: 3, content, content_compiled: '' })
      store.nodes = await v.api.listNodes()
      store.view = 'notes'
      store.selectedId = node.id
      return node.id
    },
    { name: fields.name ?? 'Заметка', content: fields.content ?? '' },
  )
}

export const callsOf = (page: Page, name: string) => page.evaluate((n) => window.__velmar!.fake!.callsOf(n).map((c) => c.args), name)

/** Types into the editor with real key events, one key at a time. */
export async function typeInEditor(page: Page, text: string): Promise<void> {
  await page.locator('.cm-content').click()
  await page.keyboard.type(text)
}
