// A signed-in page over a small tree in the fake host, for the sidebar scenarios.
import type { Page } from 'playwright-core'
import type { Browser, OpenPage } from './harness'
import { submitSignIn } from './notePage'

export interface TreeIds {
  work: string
  plans: string
  q1: string
  cat: string
  home: string
  recipe: string
}

/** Opens the page, fills the account's database and signs in through the form. */
export async function openTree(browser: Browser): Promise<OpenPage & { ids: TreeIds }> {
  const opened = await browser.open()
  const { page } = opened
  await page.getByRole('heading', { name: 'Вход' }).waitFor()
  const ids = await page.evaluate(() => {
    const fake = window.__velmar!.fake!
    const db = fake.signIn('anna', 'https://notes.example.org')
    fake.session = null
    const mk = (name: string, role: number, parent: string | null, extra: Record<string, unknown> = {}) => {
      const node = db.create({
        name,
        role,
        parent_id: parent,
        description: null,
        tags: null,
        content: null,
        content_compiled: null,
        metadata: null,
        ...extra,
      } as never)
      node.base_ts = 1
      node.dirty = false
      return node.id
    }
    const work = mk('Работа', 1, null)
    const plans = mk('Планы', 2, work)
    const q1 = mk('План на квартал', 3, plans, { tags: 'work,план', content: '# План\n\nкот и котлета, кот.' })
    const cat = mk('Встречи', 2, work)
    mk('Встреча с командой', 3, cat, { tags: 'work', content: 'обсудить кот' })
    const home = mk('Дом', 1, null)
    const recipe = mk('Рецепт пирога', 3, home, { tags: 'еда', content: 'мука, яйца' })
    return { work, plans, q1, cat, home, recipe }
  })
  await submitSignIn(page)
  await page.getByRole('tree', { name: 'Заметки' }).waitFor()
  await row(page, 'План на квартал').waitFor()
  return { ...opened, ids }
}

export function row(page: Page, name: string) {
  return page.locator('[role=treeitem]', { hasText: name }).first()
}

export const callsOf = (page: Page, name: string) => page.evaluate((n) => window.__velmar!.fake!.callsOf(n).map((c) => c.args), name)
