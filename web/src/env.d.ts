/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The plugin without its own copy of highlight.js, which the page fetches when code is shown.
declare module 'markdown-it-highlightjs/core' {
  export { default } from 'markdown-it-highlightjs/types/core'
}
